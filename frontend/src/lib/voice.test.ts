// Every screen speaks to the user in one voice: the polite "вы", and Russian
// marks in Russian mode ("новое", never "new").
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

const SRC = resolve(__dirname, '..');
function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    return e.isDirectory() ? sources(p) : e.name.endsWith('.ts') && !e.name.endsWith('.test.ts') ? [p] : [];
  });
}
const INFORMAL = /[«'`"][^'`"\n]*?(?<![а-яё])(попробуй|проверь|выбери|войди|напиши|нажми|открой|подожди|собери|найди|тебя|тебе|твой|твоя|твои|твоё)(?![а-яё])/i;
const LATIN_BADGE = /h\('span', \{ class: '[^']*new[^']*'[^}]*\}, '[A-Za-z]+'\)/;

describe('one voice', () => {
  it('no page text says "ты" or shows an English badge', () => {
    const found: string[] = [];
    for (const file of sources(SRC)) {
      const rel = relative(SRC, file);
      if (/dict_en|setup\//.test(rel)) continue;
      readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
        if (INFORMAL.test(line) || LATIN_BADGE.test(line)) found.push(`${rel}:${i + 1}: ${line.trim()}`);
      });
    }
    expect(found).toEqual([]);
  });
});
