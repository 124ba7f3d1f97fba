import { describe, expect, it } from 'vitest';
import { isAuthLost } from '../src/api/auth';

describe('lost sign-in rule', () => {
  it.each([
    ['HTTP 401: token expired', true],
    ['HTTP 403', true],
    ['http 403: forbidden — account locked', true],
    ['upstream said HTTP 401.', true],
    ['Not Authenticated', true],
    ['not authenticated', true],
    ['request Unauthorized by proxy', true],
    ['HTTP 4010', false],
    ['HTTP 500: token expired', false],
    ['HTTP  401', false],
    ['HTTP401', false],
    ['XHTTP 401', false],
    ['status 401', false],
    ['that local session is not running', false],
  ])('%s -> %s', (text, lost) => {
    expect(isAuthLost(text)).toBe(lost);
    expect(isAuthLost(new Error(text))).toBe(lost);
  });
});
