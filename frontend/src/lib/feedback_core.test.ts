import { describe, expect, it } from 'vitest';
import { feedbackTopic } from './feedback_core';

describe('feedback', () => {
  it.each([
    ['x'.repeat(80), 'Идея: ' + 'x'.repeat(80)],
    ['y'.repeat(81), 'Идея: ' + 'y'.repeat(79) + '…'],
    ['  первая строка\nвторая', 'Идея: первая строка'],
  ])('feedback topic %#', (text, want) => expect(feedbackTopic('idea', text)).toBe(want));
});
