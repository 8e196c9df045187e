import { describe, expect, test } from 'vitest';
import { cycle_index } from './focus';

describe('cycle_index', () => {
  test.each<[string, number, number, boolean, number]>([
    ['forward', 4, 1, false, 2],
    ['back', 4, 2, true, 1],
    ['forward from the last wraps to the first', 4, 3, false, 0],
    ['back from the first wraps to the last', 4, 0, true, 3],
    ['from outside, forward starts at the first', 4, -1, false, 0],
    ['from outside, back starts at the last', 4, -1, true, 3],
    ['a single control keeps focus', 1, 0, false, 0],
    ['a single control keeps focus, back', 1, 0, true, 0],
    ['no controls', 0, -1, false, -1],
  ])('%s', (_, count, current, backwards, next) => {
    expect(cycle_index(count, current, backwards)).toBe(next);
  });
});
