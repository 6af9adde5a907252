#pragma once
// The fake service's daily games, achievement cards and snowballs, for the
// one user the fake knows (id 1) and its three demo people (2 Мира, 3 Лев,
// 4 Ася).
//
// Games: "memo" (pairs of pictures 1..20) and "frames" (storyboard frames
// 1..10). "game_go" {g} deals {tid, g, deck}, "played" once the day's game is
// done; "game_done" {tid, inp} replays `inp` on the dealt deck and answers
// {score, place, players, best, ach_new}, "expired" for a round it did not
// deal. The day board {day, games: [{g, done, score, place, players, top}]}
// comes with "game" and, when asked with `game` 1, with every poll.
//
// Cards: the user holds card 1; a first round of a game, a faultless round
// and a first snowball earn more. Polls asked with `ach` 1 carry `me.ach`
// and `ach_new` (cards earned since the last poll); a profile carries `ach`.
//
// Snowballs: "throw" {to}: "self" at 1, "gone" at anyone not present,
// "dnd" at Ася, "full" at someone under five snowballs, "pair" after three
// at one person, "limit" after twenty. Мира throws one back: the next poll's
// `incoming` [{id, from, nick}]; people carry their `snow`.
#include <string>

#include "core/json.h"

namespace cv::fake {

// Fills the reply of one of the actions above; false for any other action.
bool people_games_action(const std::string& a, const Json& body, Json& reply);

// What polls and profiles carry besides the column's own answer.
void people_games_extend(const std::string& a, const Json& body, Json& reply);

}  // namespace cv::fake
