// Every Russian text the pages build must read in English through the
// shipped dictionary: the sources are parsed, each literal and each built
// text (template or `+` join, with the branches of `a ? 'x' : 'y'` inside
// spelled out) is taken apart at HTML tags, its varying parts stand in as a
// sample, and the result goes through the page's own lookup.
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import ts from 'typescript';
import { makeTranslator, hasCyrillic, collapse } from './i18n_core';
import { EN } from './dict_en';

const SRC = resolve(__dirname, '..');
const HOLE = '\u0001';
// A varying part stands in as a number: number templates and patterns both
// take it.
const SAMPLE = '7';
const MAX_VARIANTS = 64;

// Texts that are not shown as they are, by file: words matched against what
// the user or the back end sends, samples that show Cyrillic letters on
// purpose, and word forms joined to a number where the number's template is
// what the dictionary holds ("7 января" reads through "{0} января").
const MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];
const MONTHS_SHORT = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];
const NOT_SHOWN: Record<string, '*' | string[]> = {
  // search stems, stop words and the keyboard row
  'lib/sound_search.ts': '*',
  // search synonyms, the favourites' folder names and the names that say nothing
  'lib/sound_list.ts': ['весёлый радостный', 'грустный печальный', 'спокойный', 'эпичный', 'мрачный тёмный', 'энергичный бодрый',
    'романтичный', 'напряжённый', 'драматичный', 'вдохновляющий', 'расслабленный', 'смешной', 'загадочный', 'злой', 'рок', 'поп',
    'электроника', 'эмбиент', 'классика', 'джаз', 'кино кинематографичный', 'лофай', 'хипхоп', 'фолк', 'оркестр',
    'пианино фортепиано', 'гитара', 'барабаны ударные', 'струнные', 'синтезатор', 'бас', 'скрипка', 'вокал голос', 'духовые',
    'флейта', 'избранное', 'звуки', 'запись', 'новый', 'новая', 'копия', 'дубль'],
  // the context a report carries to support, in the team's language
  'lib/feedback_core.ts': ['{0}, настройки', 'ошибка: «{0}»'],
  // font previews show Cyrillic letters
  'lib/fonts_core.ts': ['Съешь же ещё этих мягких французских булок', 'АаБбВвГгДдЕеЁёЖжЗзИиЙй'],
  // the stock search's first query, sent to the stock site
  'main/footage_inbox.ts': ['взрыв'],
  'lib/text.ts': [...MONTHS, ...MONTHS_SHORT, 'КБ', 'МБ', 'ГБ', 'ТБ'],
  'main/footage/library.ts': MONTHS,
  'main/lumbrook_subs.ts': MONTHS_SHORT,
};

function notShown(file: string, form: string): boolean {
  const allowed = NOT_SHOWN[file];
  return allowed === '*' || (allowed?.includes(form) ?? false);
}

// Files whose Russian is not the pages' text to translate: the dictionary
// and its lookup, the tests, and the installer, which has no English mode.
const SKIP_FILE = /(^|\/)(dict_en[^/]*|i18n_core)\.ts$|\.test\.ts$|^setup\//;

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...sources(p));
    else if (e.isFile() && p.endsWith('.ts')) out.push(p);
  }
  return out.sort();
}

// The texts an expression can turn into, with HOLE for parts not known here.
function variants(node: ts.Expression): string[] | null {
  if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isNonNullExpression(node)) return variants(node.expression);
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node.text];
  if (ts.isConditionalExpression(node)) return union(variants(node.whenTrue), variants(node.whenFalse));
  if (ts.isBinaryExpression(node)) {
    const op = node.operatorToken.kind;
    if (op === ts.SyntaxKind.BarBarToken || op === ts.SyntaxKind.QuestionQuestionToken) {
      // An empty fallback only covers a value that is always there.
      const right = variants(node.right);
      return right?.length === 1 && right[0] === '' ? [HOLE] : union([HOLE], right);
    }
    if (op === ts.SyntaxKind.PlusToken && (isTexty(node.left) || isTexty(node.right))) {
      return join2(variants(node.left) ?? [HOLE], variants(node.right) ?? [HOLE]);
    }
    return null;
  }
  // A plural helper gives one of the word forms it is handed.
  if (isPluralCall(node)) {
    const forms = pluralForms(node);
    return forms.length ? forms : null;
  }
  if (ts.isTemplateExpression(node)) {
    let acc = [node.head.text];
    for (const span of node.templateSpans) {
      acc = join2(acc, variants(span.expression) ?? [HOLE]);
      acc = acc.map((v) => v + span.literal.text);
    }
    return acc;
  }
  return null;
}

function isPluralCall(n: ts.Node): n is ts.CallExpression {
  return ts.isCallExpression(n) && /plural/i.test(n.expression.getText());
}

function pluralForms(call: ts.CallExpression): string[] {
  const out: string[] = [];
  const take = (a: ts.Expression): void => {
    if (ts.isStringLiteral(a)) out.push(a.text);
    else if (ts.isArrayLiteralExpression(a)) a.elements.forEach(take);
  };
  call.arguments.forEach(take);
  return out;
}

function isTexty(n: ts.Expression): boolean {
  while (ts.isParenthesizedExpression(n)) n = n.expression;
  if (ts.isConditionalExpression(n)) return isTexty(n.whenTrue) || isTexty(n.whenFalse);
  return ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n) || ts.isTemplateExpression(n)
    || (ts.isBinaryExpression(n) && n.operatorToken.kind === ts.SyntaxKind.PlusToken && (isTexty(n.left) || isTexty(n.right)));
}

function union(a: string[] | null, b: string[] | null): string[] {
  return [...new Set([...(a ?? [HOLE]), ...(b ?? [HOLE])])].slice(0, MAX_VARIANTS);
}

function join2(a: string[], b: string[]): string[] {
  const out: string[] = [];
  for (const x of a) for (const y of b) if (out.length < MAX_VARIANTS) out.push(x + y);
  return out;
}

// An expression that is itself a part of a larger built text is read there.
function partOfLarger(node: ts.Node): boolean {
  const p = node.parent;
  if (!p) return false;
  if (ts.isTemplateSpan(p)) return true;
  if (ts.isArrayLiteralExpression(p) && isPluralCall(p.parent)) return partOfLarger(p.parent);
  if (isPluralCall(p) && p.expression !== node) return partOfLarger(p);
  if (ts.isParenthesizedExpression(p) || ts.isConditionalExpression(p) && p.condition !== node) return partOfLarger(p);
  if (ts.isBinaryExpression(p)) {
    const op = p.operatorToken.kind;
    if (op === ts.SyntaxKind.PlusToken && isTexty(p)) return true;
    if ((op === ts.SyntaxKind.BarBarToken || op === ts.SyntaxKind.QuestionQuestionToken) && p.right === node) return partOfLarger(p);
  }
  return false;
}

// Where the text is not shown: imports, property names, comparisons.
function notShownPlace(node: ts.Node): boolean {
  const p = node.parent;
  if (ts.isImportDeclaration(p) || ts.isExportDeclaration(p) || ts.isExternalModuleReference(p)) return true;
  if ((ts.isPropertyAssignment(p) || ts.isPropertySignature(p) || ts.isMethodDeclaration(p)) && p.name === node) return true;
  if (ts.isElementAccessExpression(p) && p.argumentExpression === node) return true;
  if (ts.isLiteralTypeNode(p)) return true;
  return false;
}

interface Found { file: string; line: number; text: string }

function scanFile(path: string): Found[] {
  const file = relative(SRC, path);
  const sf = ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true);
  const out: Found[] = [];
  const visit = (node: ts.Node): void => {
    const texty = ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isTemplateExpression(node)
      || (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken && isTexty(node));
    if (texty && !partOfLarger(node) && !notShownPlace(node)) {
      const line = sf.getLineAndCharacterOfPosition(node.getStart()).line + 1;
      for (const v of variants(node as ts.Expression) ?? []) {
        // Markup is not text: each piece between tags is a text of its own.
        // A piece that starts or ends with the facts' dot is read as one fact
        // of a longer dotted line.
        for (const raw of v.split(/<[^<>]*>/)) {
          const piece = collapse(raw).replace(/^· /, '').replace(/ ·$/, '');
          if (hasCyrillic(piece)) out.push({ file, line, text: piece });
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return out;
}

// The text as the dictionary would spell it: varying parts numbered.
function dictForm(text: string): string {
  let i = 0;
  return collapse(text.replace(new RegExp(HOLE, 'g'), () => `{${i++}}`));
}

describe('every built Russian text has English', () => {
  const tr = makeTranslator(EN);
  const found = sources(SRC).filter((p) => !SKIP_FILE.test(relative(SRC, p))).flatMap(scanFile);

  it('finds the pages\' texts', () => {
    // A scan that finds nothing proves nothing.
    expect(found.some((f) => f.file.startsWith('main/'))).toBe(true);
  });

  it('reads each through the dictionary', () => {
    const missing = new Set<string>();
    for (const f of found) {
      const form = dictForm(f.text);
      if (notShown(f.file, form)) continue;
      if (tr.lookup(f.text.replace(new RegExp(HOLE, 'g'), SAMPLE)) !== null) continue;
      missing.add(`${f.file}:${f.line}: ${form}`);
    }
    expect([...missing]).toEqual([]);
  });

  it('keeps no stale exception', () => {
    const seen = new Set(found.map((f) => `${f.file}: ${dictForm(f.text)}`));
    const stale: string[] = [];
    for (const [file, texts] of Object.entries(NOT_SHOWN)) {
      if (texts === '*') {
        if (!found.some((f) => f.file === file)) stale.push(file);
      } else for (const text of texts) if (!seen.has(`${file}: ${text}`)) stale.push(`${file}: ${text}`);
    }
    expect(stale).toEqual([]);
  });
});
