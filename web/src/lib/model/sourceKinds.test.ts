import { describe, expect, it } from 'vitest';
import { SOURCE_KINDS, SOURCE_TYPES, isSourceType, typeOfPath } from './sourceKinds';
import { filePathOf, readSourceRecord, sourceTypeName } from './storedSources';

const AT = new Date('2025-04-01T09:00:00.000Z');
const read = (type: string, configuration: unknown) =>
  readSourceRecord({ id: 's', name: 'S', type, isActive: true, configuration, createdAt: AT, updatedAt: AT });

describe('the table of source kinds', () => {
  it.each(SOURCE_TYPES.filter((t) => SOURCE_KINDS[t].file))(
    'reads a %s source made from a picked file as its kind, reading that file',
    (type) => {
      const path = `/data/ward.${SOURCE_KINDS[type].file!.filter.extensions[0]}`;
      const source = read(type, SOURCE_KINDS[type].file!.newSettings(path));
      expect(source.type).toBe(type);
      expect(filePathOf(source)).toBe(path);
      expect(typeOfPath(path)).toBe(type);
    },
  );

  it('knows only its kinds, and reads no file for a kind that reads none', () => {
    expect(['csv', 'excel', 'database'].every(isSourceType)).toBe(true);
    expect(['json', 'toString', '', undefined].some(isSourceType)).toBe(false);
    expect(read('toString', {})).toMatchObject({
      type: 'unreadable',
      problem: 'Unsupported data source type: toString',
    });
    const database = read('database', { tableName: 't', filePath: '/stray.csv' });
    expect(database.type).toBe('database');
    expect(filePathOf(database)).toBeUndefined();
    expect(sourceTypeName(database)).toBe('Database');
  });
});
