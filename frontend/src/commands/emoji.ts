// Emoji packs from the web service, their files and renders for the timeline.
import { invoke } from '../ipc';
import type { EmojiState, ItemKind, RenderReply } from '../lib/emoji_core';

export function emojiState(): Promise<EmojiState> {
  return invoke('emoji_state');
}

export function emojiCatalog(): Promise<unknown> {
  return invoke('emoji_catalog');
}

export function emojiPack(name: string, fresh = false): Promise<unknown> {
  return invoke('emoji_pack', { name, fresh });
}

// The sticker's Lottie text.
export function emojiTgs(pack: string, id: string): Promise<string> {
  return invoke('emoji_tgs', { pack, id });
}

// The local path of a picture or clip.
export function emojiFile(pack: string, id: string, kind: ItemKind): Promise<string> {
  return invoke('emoji_file', { pack, id, kind });
}

export function emojiRender(pack: string, id: string, name: string, size: number, sec: number, kind: ItemKind): Promise<RenderReply> {
  return invoke('emoji_render', { pack, id, name, size, sec, kind });
}

