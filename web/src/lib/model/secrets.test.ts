import { describe, expect, it } from 'vitest';
import { restoreSecrets, scrubSecrets, secretsOf, stripConnectionStringPassword } from './secrets';

describe('connection strings lose their password', () => {
  it.each([
    ['postgresql://ann:s3cret@db.local:5432/records', 'postgresql://ann@db.local:5432/records'],
    ['mysql://ann:p%40ss@10.0.0.4/hr?ssl=true', 'mysql://ann@10.0.0.4/hr?ssl=true'],
    [
      'postgresql://db.local/records?user=ann&password=s3cret&sslmode=require',
      'postgresql://db.local/records?user=ann&sslmode=require',
    ],
    ['postgresql://db.local/records?password=s3cret', 'postgresql://db.local/records'],
    ['host=db.local dbname=records user=ann password=s3cret', 'host=db.local dbname=records user=ann'],
    ["host=db.local password='with space' user=ann", 'host=db.local user=ann'],
    ['host=db.local password = s3cret user=ann', 'host=db.local user=ann'],
    ['Server=db;Database=hr;User Id=ann;Password=s3 cret;Encrypt=yes', 'Server=db;Database=hr;User Id=ann;Encrypt=yes'],
    ['Server=db;PWD={a;b};Uid=ann', 'Server=db;Uid=ann'],
  ])('%s', (text, stored) => expect(stripConnectionStringPassword(text)).toBe(stored));

  it.each([
    '/data/hospital.sqlite',
    'host=db.local  dbname=records',
    'postgresql://db.local/records',
    'Server=db;Database=hr',
  ])('leaves %s as typed', (text) => expect(stripConnectionStringPassword(text)).toBe(text));
});

describe('stored records', () => {
  it('empties the password and strips the connection string, remembering both', () => {
    const record = { password: 'pw', connectionString: 'host=h password=pw', host: 'h' };
    const { stored, changed } = scrubSecrets(record);
    expect(changed).toBe(true);
    expect(stored).toEqual({ password: '', connectionString: 'host=h', host: 'h' });
    expect(record.password).toBe('pw');
    expect(restoreSecrets(stored, secretsOf(record))).toEqual(record);
    expect(scrubSecrets({ password: '', host: 'h' }).changed).toBe(false);
  });

  it('does not put a remembered connection string over one the user changed', () => {
    const memory = secretsOf({ connectionString: 'host=h password=pw' });
    expect(restoreSecrets({ connectionString: 'host=other' }, memory).connectionString).toBe('host=other');
  });
});
