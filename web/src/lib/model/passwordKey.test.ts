import { createHash, pbkdf2Sync } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { patience } from '../../testing/waits';
import { deriveLegacyPasswordKey, derivePasswordKey, isBlankPassword } from './passwordKey';

// Each derivation of the current form runs 600,000 rounds of PBKDF2.
describe('password keys', { timeout: patience(60_000) }, () => {
  it('derives the current form as PBKDF2-HMAC-SHA-256 with 600,000 rounds, as Node computes it', async () => {
    for (const [password, id] of [
      ['correct horse', 'ds_1'],
      ['Zoë’s 🔑', 'dataset_ü'],
    ]) {
      const expected = pbkdf2Sync(
        Buffer.from(password, 'utf8'),
        Buffer.from(id, 'utf8'),
        600_000,
        32,
        'sha256',
      ).toString('hex');
      expect(await derivePasswordKey(password, id)).toEqual({ derivedKeyHex: expected, datasetId: id });
    }
  });

  it('derives the legacy form as SHA-256 of the hex digest followed by the id', async () => {
    const inner = createHash('sha256').update('secret', 'utf8').digest('hex');
    const expected = createHash('sha256')
      .update(inner + 'ds_9', 'utf8')
      .digest('hex');
    expect((await deriveLegacyPasswordKey('secret', 'ds_9'))?.derivedKeyHex).toBe(expected);
  });

  it('gives different keys per data set and for untrimmed passwords, nothing for empty input', async () => {
    const a = (await derivePasswordKey('pw', 'ds_a'))!.derivedKeyHex;
    expect(a).toMatch(/^[0-9a-f]{64}$/);
    expect((await derivePasswordKey('pw', 'ds_b'))!.derivedKeyHex).not.toBe(a);
    expect((await derivePasswordKey(' pw', 'ds_a'))!.derivedKeyHex).not.toBe(a);
    expect(await derivePasswordKey('', 'ds_a')).toBeNull();
    expect(await derivePasswordKey('pw', '')).toBeNull();
    expect(await deriveLegacyPasswordKey('', 'ds_a')).toBeNull();
  });

  it('refuses a password of spaces in the legacy form and flags it as blank', async () => {
    await expect(deriveLegacyPasswordKey('   ', 'ds_a')).rejects.toThrow('Password cannot be empty');
    expect(await derivePasswordKey('   ', 'ds_a')).not.toBeNull();
    expect([isBlankPassword('  \t'), isBlankPassword(''), isBlankPassword(undefined), isBlankPassword(' x ')]).toEqual([
      true,
      false,
      false,
      false,
    ]);
  });
});
