#!/usr/bin/python3
# Writes the seed corpus of the fuzz targets: small valid files of every format the readers take,
# and one small file for every hostile input the readers must refuse or survive. The files are
# kept in the repository; run this again only to change them: /usr/bin/python3 make_seeds.py
import io
import os
import shutil
import struct
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, 'corpus')
fixtures = os.path.join(here, '..', 'workbook', 'fixtures')


def put(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data.encode() if isinstance(data, str) else data)


def zip_bytes(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode() if isinstance(text, str) else text, compresslevel=9)
    return out.getvalue()


# ---- CSV ----
put('csv', 'plain.csv', 'id,name,when\n1,alpha,2024-01-01\n2,"be,ta",2024-02-30\n')
put('csv', 'quoted_lines.csv', 'a;b\r\n"multi\r\nline";"x""y"\r\n\r\n3;4')
put('csv', 'stray_quote.csv', 'id,name\n1,"alpha\n2,beta\n3,gamma\n')
put('csv', 'bom_utf16.csv', b'\xff\xfe' + 'a,b\n1,\u00e9\n'.encode('utf-16-le'))
put('csv', 'latin1.csv', b'name\ncaf\xe9\n')
put('csv', 'same_headers.csv', ','.join(['a'] * 20000) + '\n' + ','.join(['1'] * 20000) + '\n')
# The first byte chooses the delimiter, the header and trimming, and the block sizes: quoted
# fields over many blocks, with and without a header line, and a NUL byte in text.
put('csv', 'long_quoted.csv', ',a,"' + 'line, ""q""\n' * 60 + '",b\n1,2\n')
put('csv', 'long_quoted_header.csv', ';h1;h2\n1;"' + 'x; ""y""\r\n' * 40 + '"\n2;3\n')
put('csv', 'nul_byte.csv', ',a,b,c\n\0,2,3\n')
# A CR, a closing quote, then a LF: two line breaks, wherever the text is cut.
put('csv', 'cr_quote_lf.csv', '\0"\r"\n"')
# A line feed as the delimiter is still a line break of the file.
put('csv', 'lf_delimiter.csv', b'\n\xff\xff\xff\xff\n"y')
put('csv', 'cr_delimiter.csv', b'\r \nx\xff\xffy\r"\n\xef"\n"')

# ---- JSON arguments ----
put('json', 'filter.json', '{"enabled":true,"root":{"logic":"and","conditions":[{"column":"a","operator":"equals",'
                           '"value":"1"}],"groups":[]},"period":{"mode":"range","periodStart":"2024-01-01"}}')
put('json', 'nested.json', '[' * 64 + ']' * 64)
put('json', 'numbers.json', '{"a":1e400,"b":-0,"c":12345678901234567890,"d":"\\ud83d\\ude00","e":"\\ud800"}')

# ---- Base64 ----
# PostgreSQL's stored trees: a view's query as every supported version prints it, a domain's check,
# a constant's bytes by value, a column alias that reads like a member, and deep nesting.
trees = os.path.join(here, '..', 'database', 'postgres_trees')
for version in range(13, 19):
    with open(os.path.join(trees, 'pg%d.txt' % version), 'rb') as f:
        put('pg_tree', 'view_pg%d' % version, f.read())
with open(os.path.join(trees, 'domain_check.txt'), 'rb') as f:
    put('pg_tree', 'domain_check', f.read())
put('pg_tree', 'const_byval', '{CONST :constbyval true :constvalue 4 [ 1 0 0 0 0 0 0 0 ]}')
put('pg_tree', 'member_like_alias', '({TARGETENTRY :resname :constvalue :resno 1})')
put('pg_tree', 'deep', '{QUERY :a ' * 5000 + '}' * 5000)

put('base64', 'text.b64', 'SGVsbG8sIHdvcmxkIQ==')
put('base64', 'bad.b64', 'SGVsbG8=x')

# ---- xlsx ----
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
RNS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'


def xlsx(sheet_xml, shared=None, styles=None):
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%sworksheet" Target="worksheets/sheet1.xml"/>' % REL)
    members = [('xl/workbook.xml', '<workbook %s %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets>'
                                   '</workbook>' % (NS, RNS))]
    if shared is not None:
        rels += '<Relationship Id="rId2" Type="%ssharedStrings" Target="sharedStrings.xml"/>' % REL
        members.append(('xl/sharedStrings.xml', shared))
    if styles is not None:
        rels += '<Relationship Id="rId3" Type="%sstyles" Target="styles.xml"/>' % REL
        members.append(('xl/styles.xml', styles))
    members.append(('xl/_rels/workbook.xml.rels', rels + '</Relationships>'))
    members.append(('xl/worksheets/sheet1.xml', '<worksheet %s><sheetData>%s</sheetData></worksheet>' % (NS, sheet_xml)))
    return zip_bytes(members)


put('xlsx', 'sample.xlsx', xlsx('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2.5</v></c>'
                                '<c r="C1" s="1"><v>45292.5</v></c><c r="D1" t="b"><v>1</v></c></row>',
                                shared='<sst %s><si><t>Name</t></si></sst>' % NS,
                                styles='<styleSheet %s><cellXfs><xf numFmtId="0"/><xf numFmtId="22"/></cellXfs>'
                                       '</styleSheet>' % NS))
put('xlsx', 'a1_and_xfd4096.xlsx', xlsx('<row r="1"><c r="A1"><v>1</v></c></row>'
                                        '<row r="4096"><c r="XFD4096"><v>2</v></c></row>'))
put('xlsx', 'beyond_last_column.xlsx', xlsx('<row r="1"><c r="A1"><v>1</v></c><c r="XFE1"><v>2</v></c></row>'))
put('xlsx', 'one_huge_shared_string.xlsx', xlsx('<row r="1"><c r="A1" t="s"><v>0</v></c></row>',
                                                shared='<sst %s><si><t>%s</t></si></sst>' % (NS, 'A' * (40 << 20))))
put('xlsx', 'empty_shared_strings.xlsx', xlsx('<row r="1"><c r="A1" t="s"><v>0</v></c></row>',
                                              shared='<sst %s>%s</sst>' % (NS, '<si/>' * (8 << 20))))
put('xlsx', 'entity_expansion.xlsx', xlsx('<row r="1"><c r="A1" t="inlineStr"><is><t>&b;</t></is></c></row>').replace(
    b'x', b'x'))  # replaced below with a part that declares entities
put('xlsx', 'entity_expansion.xlsx', zip_bytes([
    ('xl/workbook.xml', '<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>'
                        '<workbook %s %s><sheets><sheet name="&b;" sheetId="1" r:id="rId1"/></sheets></workbook>'
                        % (NS, RNS))]))

# ---- ods ----
def ods(table_xml):
    return zip_bytes([('mimetype', 'application/vnd.oasis.opendocument.spreadsheet'),
                      ('content.xml', '<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x">'
                                      '<office:body><office:spreadsheet><table:table table:name="R">%s</table:table>'
                                      '</office:spreadsheet></office:body></office:document-content>' % table_xml)])


put('ods', 'sample.ods', ods('<table:table-row><table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>'
                             'b</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="5"/>'
                             '<table:table-cell office:value-type="date" office:date-value="2024-01-01"/>'
                             '</table:table-row>'))
put('ods', 'corner_to_corner.ods', ods(
    '<table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row>'
    '<table:table-row table:number-rows-repeated="4294967294"><table:table-cell/></table:table-row>'
    '<table:table-row><table:table-cell table:number-columns-repeated="4294967295"/>'
    '<table:table-cell office:value-type="float" office:value="2"/></table:table-row>'))
put('ods', 'columns_repeated_67108864.ods', ods(
    '<table:table-row>' + '<table:table-cell table:number-columns-repeated="67108864" office:value-type="string">'
                          '<text:p>x</text:p></table:table-cell>' * 8 + '</table:table-row>'))
put('ods', 'rows_repeated_values.ods', ods(
    '<table:table-row table:number-rows-repeated="1000000">'
    '<table:table-cell table:number-columns-repeated="16" office:value-type="float" office:value="0"/>'
    '</table:table-row>'))

# ---- xlsb ----
def rec(rtype, payload):
    def varint(v, limit):
        out = b''
        for _ in range(limit):
            b = v & 0x7F
            v >>= 7
            out += bytes([b | (0x80 if v else 0)])
            if not v:
                break
        return out
    return varint(rtype, 2) + varint(len(payload), 4) + payload


def wide(s):
    u = s.encode('utf-16-le')
    return struct.pack('<I', len(u) // 2) + u


def xlsb(cells):
    wb = rec(153, struct.pack('<I', 0)) + rec(156, struct.pack('<II', 0, 1) + wide('rId1') + wide('S'))
    sheet = rec(145, b'')
    for r, c, v in cells:
        sheet += rec(0, struct.pack('<I', r) + b'\0' * 13) + rec(5, struct.pack('<IId', c, 0, v))
    sheet += rec(146, b'')
    return zip_bytes([
        ('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                        '<Relationship Id="r" Type="%sofficeDocument" Target="xl/workbook.bin"/></Relationships>' % REL),
        ('xl/workbook.bin', wb),
        ('xl/_rels/workbook.bin.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                       '<Relationship Id="rId1" Type="%sworksheet" Target="worksheets/sheet1.bin"/>'
                                       '</Relationships>' % REL),
        ('xl/worksheets/sheet1.bin', sheet)])


put('xlsb', 'sample.xlsb', xlsb([(0, 0, 1.5), (1, 2, -3.0)]))
put('xlsb', 'column_7340032.xlsb', xlsb([(0, 0, 1.0), (0, 7340032, 2.0)]))
put('xlsb', 'corner_to_corner.xlsb', xlsb([(0, 0, 1.0), (0xFFFFFFFF, 0xFFFFFFFF, 2.0)]))

# ---- xls ----
def biff(rtype, payload):
    return struct.pack('<HH', rtype, len(payload)) + payload


def compound(stream, name='Workbook'):
    """A version 3 compound document holding one stream in regular sectors."""
    stream = stream + b'\0' * (max(4096, len(stream)) - len(stream))
    stream += b'\0' * (-len(stream) % 512)
    n = len(stream) // 512
    fat = [0xFFFFFFFD, 0xFFFFFFFE] + [3 + i for i in range(n - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (128 - len(fat))

    def entry(ename, etype, child, start, size):
        u = ename.encode('utf-16-le') + b'\0\0'
        return (u.ljust(64, b'\0') + struct.pack('<HBB', len(u), etype, 1) + struct.pack('<III', 0xFFFFFFFF, 0xFFFFFFFF, child)
                + b'\0' * 16 + b'\0' * 4 + b'\0' * 16 + struct.pack('<II', start, size) + b'\0' * 4)
    directory = entry('Root Entry', 5, 1, 0xFFFFFFFE, 0) + entry(name, 2, 0xFFFFFFFF, 2, len(stream))
    directory = directory.ljust(512, b'\0')
    header = (b'\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1' + b'\0' * 16 + struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) + b'\0' * 6
              + struct.pack('<IIIIIIIII', 0, 1, 1, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0))
    header += struct.pack('<I', 0) + struct.pack('<I', 0xFFFFFFFF) * 108
    return header + struct.pack('<128I', *fat) + directory + stream


def xls_book_stream(sst_records, cells):
    bof_globals = biff(0x0809, struct.pack('<HHHHII', 0x0600, 0x0005, 0, 0, 0, 0))
    globals_ = bof_globals + b''.join(sst_records)
    sheet_entry_len = 4 + 8 + 1
    eof = biff(0x000A, b'')
    offset = len(globals_) + sheet_entry_len + len(eof)
    globals_ += biff(0x0085, struct.pack('<IBBBB', offset, 0, 0, 1, 0) + b'S') + eof
    sheet = biff(0x0809, struct.pack('<HHHHII', 0x0600, 0x0010, 0, 0, 0, 0)) + b''.join(cells) + eof
    return globals_ + sheet


def xls_book(sst_records, cells):
    return compound(xls_book_stream(sst_records, cells))


# Shared strings split across CONTINUE records: a rich string with a phonetic block whose
# characters go on as two-byte units in the next part, and a plain one after it.
rich = struct.pack('<HBHI', 6, 0x0C, 1, 4) + b'abc'
rest = b'\x01' + 'd\u00e9\u4e2d'.encode('utf-16-le') + struct.pack('<HH', 0, 0) + b'\0\0\0\0'
plain = struct.pack('<HB', 2, 0) + b'ok'
sst = [biff(0x00FC, struct.pack('<II', 2, 2) + rich), biff(0x003C, rest + plain)]
labels = [biff(0x00FD, struct.pack('<HHHI', 0, 0, 0, 0)), biff(0x00FD, struct.pack('<HHHI', 0, 1, 0, 1)),
          biff(0x027E, struct.pack('<HHHI', 1, 0, 0, (7 << 2) | 2)),
          biff(0x0006, struct.pack('<HHH', 1, 1, 0) + b'\0\0\0\0\0\0\xff\xff' + b'\0' * 6),
          biff(0x0207, struct.pack('<HB', 3, 0) + b'fmt')]
put('xls', 'continued_strings.xls', xls_book(sst, labels))
put('xls', 'shared_string_index.xls', xls_book(sst, [biff(0x00FD, struct.pack('<HHHI', 0, 0, 0, 9))]))
shutil.copy(os.path.join(fixtures, 'sample.xls'), os.path.join(corpus, 'xls', 'sample.xls'))
with open(os.path.join(fixtures, 'sample.xls'), 'rb') as f:
    base = bytearray(f.read())
# Mini sector shift 63 and a cut-off of 0xFFFFFFFF.
mini = bytearray(base)
struct.pack_into('<H', mini, 0x20, 63)
struct.pack_into('<I', mini, 0x38, 0xFFFFFFFF)
put('xls', 'mini_sector_shift_63.xls', bytes(mini))
# A DIFAT sector that names itself as the next one, in a file that counts more FAT sectors than
# the header's 109 slots and that sector's 127 hold (so that the chain is followed past it), and
# holds sectors enough for them.
loop = bytearray(base)
loop += bytes(512 * 240)
sector = (len(loop) - 512) // 512
loop += struct.pack('<127I', *([0xFFFFFFFF] * 127)) + struct.pack('<I', sector)
struct.pack_into('<I', loop, 0x2C, 109 + 127 + 1)
struct.pack_into('<II', loop, 0x44, sector, 1)
put('xls', 'difat_loop.xls', bytes(loop))

# ---- real files read right, hostile ones bounded ----
def compound_streams(streams):
    """A version 3 compound document of several top-level streams in regular sectors, chained
    as right siblings under the root."""
    datas, starts, nxt = [], [], 2
    for _, data in streams:
        data = data + b'\0' * (max(4096, len(data)) - len(data))
        data += b'\0' * (-len(data) % 512)
        starts.append(nxt)
        nxt += len(data) // 512
        datas.append(data)
    fat = [0xFFFFFFFD, 0xFFFFFFFE]
    for data, start in zip(datas, starts):
        n = len(data) // 512
        fat += [start + i + 1 for i in range(n - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (128 - len(fat))

    def entry(ename, etype, right, child, start, size):
        u = ename.encode('utf-16-le') + b'\0\0'
        return (u.ljust(64, b'\0') + struct.pack('<HBB', len(u), etype, 1) + struct.pack('<III', 0xFFFFFFFF, right, child)
                + b'\0' * 36 + struct.pack('<II', start, size) + b'\0' * 4)
    directory = entry('Root Entry', 5, 0xFFFFFFFF, 1, 0xFFFFFFFE, 0)
    for i, ((name, _), data, start) in enumerate(zip(streams, datas, starts)):
        directory += entry(name, 2, i + 2 if i + 1 < len(streams) else 0xFFFFFFFF, 0xFFFFFFFF, start, len(data))
    directory = directory.ljust(512, b'\0')
    header = (b'\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1' + b'\0' * 16 + struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) + b'\0' * 6
              + struct.pack('<IIIIIIIII', 0, 1, 1, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0))
    header += struct.pack('<I', 0) + struct.pack('<I', 0xFFFFFFFF) * 108
    return header + struct.pack('<128I', *fat) + directory + b''.join(datas)


def biff5_book(sheet_name, labels, code_page):
    """An Excel 5.0/95 workbook stream: 8-bit strings in `code_page`."""
    bof = lambda kind: biff(0x0809, struct.pack('<HHHH', 0x0500, kind, 0, 0))
    globals_ = bof(0x0005) + biff(0x0042, struct.pack('<H', code_page))
    globals_ += biff(0x00E0, struct.pack('<HH', 0, 0) + b'\0' * 12)
    entry_len = 4 + 4 + 3 + len(sheet_name)
    offset = len(globals_) + entry_len + 4
    globals_ += biff(0x0085, struct.pack('<IBBB', offset, 0, 0, len(sheet_name)) + sheet_name) + biff(0x000A, b'')
    sheet = bof(0x0010)
    for row, col, text in labels:
        sheet += biff(0x0204, struct.pack('<HHHH', row, col, 0, len(text)) + text)
    sheet += biff(0x0203, struct.pack('<HHHd', 1, 1, 0, 2.5)) + biff(0x000A, b'')
    return globals_ + sheet


put('xls', 'biff5_cp1251.xls', compound_streams([('Book', biff5_book(b'\xcb\xe8\xf1\xf2', [(0, 0, b'\xcf\xf0\xe8'), (1, 0, b'x')], 1251))]))
put('xls', 'stream_upper_case.xls', compound_streams([('BOOK', biff5_book(b'S', [(0, 0, b'caf\xe9 \x80')], 1252))]))
put('xls', 'stream_twice_by_case.xls', compound_streams([('Book', biff5_book(b'A', [], 1252)), ('BOOK', biff5_book(b'B', [], 1252))]))
put('xls', 'encrypted_package.xls', compound_streams([('EncryptionInfo', b'\x04' * 200), ('EncryptedPackage', b'\x07' * 300)]))
put('xls', 'excel4_biff4.xls', struct.pack('<HHHH', 0x0409, 6, 0, 0x10) + b'\0\0' + b'\0' * 60)

put('xlsx', 'part_names_by_case.xlsx', zip_bytes([
    ('xl/workbook.xml', '<workbook %s %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, RNS)),
    ('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                   '<Relationship Id="rId1" Type="%sworksheet" Target="worksheets/sheet1.xml"/>'
                                   '<Relationship Id="rId2" Type="%ssharedStrings" Target="sharedStrings.xml"/></Relationships>'
                                   % (REL, REL)),
    ('xl/SharedStrings.xml', '<sst %s><si><t>Hello</t></si></sst>' % NS),
    ('xl/Worksheets/Sheet1.xml', '<worksheet %s><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>'
                                 '</worksheet>' % NS)]))
put('xlsx', 'cdata_and_instructions.xlsx', xlsx('<row r="1"><?pi x?><c r="A1" t="str"><v><![CDATA[<a & b>]]></v></c>'
                                                '<c r="B1" t="inlineStr"><is><t>Zo\u00eb</t></is></c><\u00fc/></row>'))
put('xlsx', 'long_repeated_text.xlsx', xlsx(''.join('<row r="%d"><c r="A%d" t="inlineStr"><is><t>%s</t></is></c></row>'
                                                    % (r, r, 'x' * 2000) for r in range(1, 400))))
put('xlsx', 'encrypted_package.xlsx', compound_streams([('EncryptionInfo', b'\x04' * 200), ('EncryptedPackage', b'\x07' * 300)]))

crc = bytearray(xlsb([(0, 0, 1.5), (1, 2, -3.0)]))
for magic, crc_at, name_at in ((b'PK\x03\x04', 14, 30), (b'PK\x01\x02', 16, 46)):
    at = crc.find(magic)
    while at >= 0:
        if crc[at + name_at:at + name_at + 24] == b'xl/worksheets/sheet1.bin':
            crc[at + crc_at] ^= 0x5A
        at = crc.find(magic, at + 4)
put('xlsb', 'sheet_crc_mismatch.xlsb', bytes(crc))

put('ods', 'encrypted_manifest.ods', zip_bytes([
    ('mimetype', 'application/vnd.oasis.opendocument.spreadsheet'),
    ('META-INF/manifest.xml', '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">'
                              '<manifest:file-entry manifest:full-path="content.xml"><manifest:encryption-data/>'
                              '</manifest:file-entry></manifest:manifest>'),
    ('content.xml', b'\x8b\x1f\x02\x55 not XML')]))
put('ods', 'spaces_repeated.ods', ods('<table:table-row><table:table-cell office:value-type="string"><text:p>'
                                      + '<text:s text:c="65536"/>' * 2000 + '</text:p></table:table-cell></table:table-row>'))

# ---- every cell record, code pages, text forms and parts other programs write ----
def at(row, col):
    return struct.pack('<HHH', row, col, 0)


def at2(row, col):
    return struct.pack('<HH', row, col) + b'\0\0\0'


def uni(s):
    return struct.pack('<HB', len(s), 0) + s


older_cells = [
    biff(0x0406, at(0, 0) + struct.pack('<d', 3.5) + b'\0' * 6),
    biff(0x0206, at(0, 1) + b'\0\0\0\0\0\0\xff\xff' + b'\0' * 6), biff(0x0207, uni(b'text')),
    biff(0x0004, at2(1, 0) + b'\x03old'), biff(0x0002, at2(1, 1) + struct.pack('<H', 65535)),
    biff(0x0003, at2(1, 2) + struct.pack('<d', 7.0)), biff(0x0005, at2(1, 3) + b'\x01\x00'),
    biff(0x0204, at(2, 0) + struct.pack('<H', 0)), biff(0x00D6, at(2, 1) + uni(b'rich') + b'\0\0'),
    biff(0x00BE, at(2, 2) + struct.pack('<HH', 0, 3)), biff(0x0001, at2(2, 4)),
]
put('xls', 'older_cell_records.xls', xls_book([], older_cells))
put('xls', 'damaged_formula_0406.xls', xls_book([], [biff(0x0406, at(0, 0) + b'\x01\x02')]))
put('xls', 'shared_strings_empty_continue.xls', xls_book(
    [biff(0x00FC, struct.pack('<II', 2, 2) + uni(b'one') + struct.pack('<HB', 7, 0) + b'tw'), biff(0x003C, b''),
     biff(0x003C, b'\0o-two'), biff(0x003C, b'')],
    [biff(0x00FD, at(0, 0) + struct.pack('<I', 0)), biff(0x00FD, at(0, 1) + struct.pack('<I', 1))]))
put('xls', 'biff5_cp10029.xls', compound_streams([('Book', biff5_book(b'\x80rkusz1', [(0, 0, b'\x80rkusz1 \x9d')], 10029))]))
put('xls', 'biff5_cp1361.xls', compound_streams([('Book', biff5_book(b'S', [(0, 0, b'\x88\x61')], 1361))]))
put('xls', 'bitmap_named_xls.xls', b'BM' + struct.pack('<IHHII', 70, 0, 0, 54, 40) + struct.pack('<iiHHIIiiII', 2, 2, 1, 24, 0, 16, 0, 0, 0, 0)
    + b'\xff\x00\x00\x00\xff\x00\0\0\x00\x00\xff\xff\xff\xff\0\0')

put('xlsx', 'utf16_parts.xlsx', zip_bytes([
    ('xl/workbook.xml', ('\ufeff<?xml version="1.0" encoding="UTF-16"?><workbook %s %s><sheets>'
                         '<sheet name="\u00c4rkusz1" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, RNS)).encode('utf-16-be')),
    ('xl/_rels/workbook.xml.rels', ('\ufeff<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                    '<Relationship Id="rId1" Type="%sworksheet" Target="worksheets/sheet1.xml"/>'
                                    '</Relationships>' % REL).encode('utf-16-le')),
    ('xl/worksheets/sheet1.xml', '<worksheet %s><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>' % NS)]))
put('xlsx', 'vba_module_sheet.xlsx', zip_bytes([
    ('xl/workbook.xml', '<workbook %s %s><sheets><sheet name="Module1" sheetId="1" r:id=""/>'
                        '<sheet name="S" sheetId="2" r:id="rId1"/></sheets></workbook>' % (NS, RNS)),
    ('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                   '<Relationship Id="rId1" Type="%sworksheet" Target="worksheets/sheet1.xml"/></Relationships>' % REL),
    ('xl/worksheets/sheet1.xml', '<worksheet %s><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>' % NS)]))
put('xlsx', 'empty_text_rows.xlsx', xlsx('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'
                                         + ''.join('<row r="%d"><c r="A%d" t="s"><v>1</v></c><c r="B%d" t="inlineStr"><is><t/></is></c></row>'
                                                   % (r, r, r) for r in range(2, 5)),
                                         shared='<sst %s><si><t>a</t></si><si><t></t></si></sst>' % NS))
put('xlsx', 'large_doubles.xlsx', xlsx('<row r="1"><c r="A1"><v>3.14159265358979E+300</v></c><c r="B1"><v>-1.7976931348623157e308</v></c>'
                                       '<c r="C1"><v>36028797018963968</v></c><c r="D1"><v>5E-324</v></c></row>'))
put('ods', 'empty_text_rows.ods', ods('<table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell></table:table-row>'
                                      '<table:table-row table:number-rows-repeated="3"><table:table-cell office:value-type="string"><text:p/>'
                                      '</table:table-cell></table:table-row>'))
put('csv', 'utf32_bom.csv', '\ufeffid,name\n1,\u00e9\n'.encode('utf-32-le'))
put('csv', 'utf32_no_mark.csv', 'id,name\n1,\u00e9\n'.encode('utf-32-be'))


def zip64_directory(members):
    """Stored members whose directory entries keep their sizes and offsets in Zip64 extra fields."""
    import zlib
    body, directory = b'', b''
    for name, data in members:
        name, data = name.encode(), data.encode() if isinstance(data, str) else data
        crc, offset = zlib.crc32(data), len(body)
        body += struct.pack('<IHHHIIIIHH', 0x04034b50, 45, 0, 0, 0x00210000, crc, len(data), len(data), len(name), 0) + name + data
        extra = struct.pack('<HHQQQ', 1, 24, len(data), len(data), offset)
        directory += struct.pack('<IHHHHIIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0x00210000, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                                 len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + extra
    return body + directory + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(members), len(members), len(directory), len(body), 0)


put('xlsx', 'zip64_directory.xlsx', zip64_directory([
    ('xl/workbook.xml', '<workbook %s %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, RNS)),
    ('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                   '<Relationship Id="rId1" Type="%sworksheet" Target="worksheets/sheet1.xml"/></Relationships>' % REL),
    ('xl/worksheets/sheet1.xml', '<worksheet %s><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>' % NS)]))


# ---- workbooks encrypted with Excel's default password (and one with another) ----
import hashlib
import hmac
import subprocess

DEFAULT_PASSWORD = 'VelvetSweatshop'.encode('utf-16-le')


def fixed(label, n):
    """Salts and keys of the seeds: fixed bytes, so that the files come out the same on each run."""
    return hashlib.sha512(label.encode()).digest()[:n]


def rc4(key, data):
    s, j = list(range(256)), 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def aes(mode, key, data, iv=b''):
    data += b'\0' * (-len(data) % 16)
    args = ['openssl', 'enc', '-aes-%d-%s' % (len(key) * 8, mode), '-K', key.hex(), '-nopad']
    if iv:
        args += ['-iv', iv[:16].hex()]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def encrypted_xls(stream, cryptoapi, password=DEFAULT_PASSWORD):
    """A FILEPASS record after the first BOF (sheet positions moved past it), then every record body
    under the key stream of its stream offset, re-keyed each 1024 bytes, but those left in the clear."""
    salt, verifier = fixed('xls salt', 16), fixed('xls verifier', 16)
    if cryptoapi:
        base = hashlib.sha1(salt + password).digest()
        key_of = lambda block: hashlib.sha1(base + struct.pack('<I', block)).digest()[:16]
        header = (struct.pack('<8I', 4, 0, 0x6801, 0x8004, 128, 1, 0, 0)
                  + 'Microsoft Base Cryptographic Provider v1.0\0'.encode('utf-16-le'))
        check = rc4(key_of(0), verifier + hashlib.sha1(verifier).digest())
        filepass = (struct.pack('<HHHII', 1, 4, 2, 4, len(header)) + header + struct.pack('<I', 16) + salt + check[:16]
                    + struct.pack('<I', 20) + check[16:])
    else:
        h0 = hashlib.md5(password).digest()[:5]
        base = hashlib.md5((h0 + salt) * 16).digest()[:5]
        key_of = lambda block: hashlib.md5(base + struct.pack('<I', block)).digest()
        filepass = struct.pack('<HHH', 1, 1, 1) + salt + rc4(key_of(0), verifier + hashlib.md5(verifier).digest())
    first = 4 + struct.unpack_from('<H', stream, 2)[0]
    record = biff(0x002F, filepass)
    s = bytearray(stream[:first] + record + stream[first:])
    at = 0
    while at + 4 <= len(s):
        rtype, size = struct.unpack_from('<HH', s, at)
        if rtype == 0x0085:
            struct.pack_into('<I', s, at + 4, struct.unpack_from('<I', s, at + 4)[0] + len(record))
        at += 4 + size
    key_streams, at = {}, 0
    while at + 4 <= len(s):
        rtype, size = struct.unpack_from('<HH', s, at)
        if rtype not in (0x0809, 0x002F, 0x00E1, 0x0194, 0x0195, 0x0196, 0x0138):
            for i in range(at + 4 + (4 if rtype == 0x0085 else 0), min(at + 4 + size, len(s))):
                if i // 1024 not in key_streams:
                    key_streams[i // 1024] = rc4(key_of(i // 1024), b'\0' * 1024)
                s[i] ^= key_streams[i // 1024][i % 1024]
        at += 4 + size
    return bytes(s)


def stored(data, fill):
    """A stream as compound_streams stores it: whole sectors, at least 4096 bytes."""
    size = max(4096, len(data) + (-len(data) % 512))
    return data + fill * (size - len(data))


def encrypted_package(package, agile, hash_name='sha512', key_bits=256, spin=1000, password=DEFAULT_PASSWORD):
    size = struct.pack('<Q', len(package))
    if not agile:
        salt, verifier = fixed('standard salt', 16), fixed('standard verifier', 16)
        h = hashlib.sha1(salt + password).digest()
        for i in range(50000):
            h = hashlib.sha1(struct.pack('<I', i) + h).digest()
        h = hashlib.sha1(h + struct.pack('<I', 0)).digest()
        x1 = hashlib.sha1(bytes(a ^ b for a, b in zip(h.ljust(64, b'\0'), b'\x36' * 64))).digest()
        x2 = hashlib.sha1(bytes(a ^ b for a, b in zip(h.ljust(64, b'\0'), b'\x5c' * 64))).digest()
        key = (x1 + x2)[:key_bits // 8]
        header = (struct.pack('<8I', 0x24, 0, {128: 0x660E, 192: 0x660F, 256: 0x6610}[key_bits], 0x8004, key_bits, 0x18, 0, 0)
                  + 'Microsoft Enhanced RSA and AES Cryptographic Provider\0'.encode('utf-16-le'))
        info = (struct.pack('<HHII', 4, 2, 0x24, len(header)) + header + struct.pack('<I', 16) + salt
                + aes('ecb', key, verifier) + struct.pack('<I', 20) + aes('ecb', key, hashlib.sha1(verifier).digest()))
        return [('EncryptionInfo', info), ('EncryptedPackage', size + aes('ecb', key, package))]
    H = lambda data: hashlib.new(hash_name, data).digest()
    key_salt, password_salt = fixed('key salt', 16), fixed('password salt', 16)
    secret, verifier_input = fixed('secret key', key_bits // 8), fixed('verifier input', 16)
    hmac_key = fixed('hmac key', hashlib.new(hash_name).digest_size)
    h = H(password_salt + password)
    for i in range(spin):
        h = H(struct.pack('<I', i) + h)
    seal = lambda block_key, data: aes('cbc', H(h + block_key)[:key_bits // 8].ljust(key_bits // 8, b'\x36'), data, password_salt)
    data = size + b''.join(aes('cbc', secret, package[at:at + 4096], H(key_salt + struct.pack('<I', at // 4096)))
                           for at in range(0, len(package), 4096))
    data = stored(data, b'\0')
    mac = hmac.new(hmac_key, data, hash_name).digest()
    b64 = lambda b: __import__('base64').b64encode(b).decode()
    params = ('saltSize="16" blockSize="16" keyBits="%d" hashSize="%d" cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" '
              'hashAlgorithm="%s" saltValue="' % (key_bits, len(mac), hash_name.upper()))
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
           '<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" '
           'xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           '<keyData ' + params + b64(key_salt) + '"/>'
           '<dataIntegrity encryptedHmacKey="' + b64(aes('cbc', secret, hmac_key, H(key_salt + b'\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6')))
           + '" encryptedHmacValue="' + b64(aes('cbc', secret, mac, H(key_salt + b'\xa0\x67\x7f\x02\xb2\x2c\x84\x33'))) + '"/>'
           '<keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           '<p:encryptedKey spinCount="%d" ' % spin + params + b64(password_salt)
           + '" encryptedVerifierHashInput="' + b64(seal(b'\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79', verifier_input))
           + '" encryptedVerifierHashValue="' + b64(seal(b'\xd7\xaa\x0f\x6d\x30\x61\x34\x4e', H(verifier_input)))
           + '" encryptedKeyValue="' + b64(seal(b'\x14\x6e\x0b\xe7\xab\xac\xd0\xd6', secret))
           + '"/></keyEncryptor></keyEncryptors></encryption>')
    # Spaces after the root element keep the stream, padded to whole sectors, well-formed XML.
    return [('EncryptionInfo', stored(struct.pack('<HHI', 4, 4, 0x40) + xml.encode(), b' ')), ('EncryptedPackage', data)]


encrypted_book = xls_book_stream(sst, labels + [biff(0x0203, struct.pack('<HHHd', r, 2, 0, r * 0.5)) for r in range(2, 80)])
put('xls', 'encrypted_rc4.xls', compound(encrypted_xls(encrypted_book, False)))
put('xls', 'encrypted_cryptoapi.xls', compound(encrypted_xls(encrypted_book, True)))
put('xls', 'encrypted_other_password.xls', compound(encrypted_xls(encrypted_book, True, 'secret'.encode('utf-16-le'))))
encrypted_xlsx = xlsx('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2.5</v></c></row>',
                      shared='<sst %s><si><t>Hello</t></si></sst>' % NS)
put('xlsx', 'encrypted_standard.xlsx', compound_streams(encrypted_package(encrypted_xlsx, False, key_bits=128)))
put('xlsx', 'encrypted_agile.xlsx', compound_streams(encrypted_package(encrypted_xlsx, True)))
put('xlsb', 'encrypted_agile.xlsb', compound_streams(encrypted_package(xlsb([(0, 0, 1.5), (1, 2, -3.0)]), True, 'sha1', 128)))
# ---- what a preview or an export may cost: one text named or repeated by many cells ----
put('xlsx', 'shared_string_in_many_cells.xlsx', xlsx(
    '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>'
    + ''.join('<row r="%d">%s</row>' % (r, ''.join('<c r="%s%d" t="s"><v>0</v></c>' % (c, r) for c in 'ABCD'))
              for r in range(2, 7)),
    shared='<sst %s><si><t>%s</t></si></sst>' % (NS, 'x' * (1 << 20))))
put('ods', 'spaces_repeated_over_columns.ods', ods(
    '<table:table-row table:number-rows-repeated="20"><table:table-cell office:value-type="string" '
    'table:number-columns-repeated="100"><text:p>a' + '<text:s text:c="4096"/>' * 2 + '</text:p></table:table-cell>'
    '<table:table-cell table:number-columns-repeated="16284"/></table:table-row>'))
put('csv', 'record_past_the_column_window.csv', 'a,b\n' + ',' * 40000 + '\n1,2\n')

# ---- a cell's text is its own paragraphs; what other packages and compressed files are ----
put('ods', 'shapes_and_annotations.ods', ods(
    '<table:table-row><table:table-cell><draw:custom-shape><text:p/><draw:enhanced-geometry/></draw:custom-shape>'
    '<draw:custom-shape><text:p>Shape text</text:p></draw:custom-shape></table:table-cell>'
    '<table:table-cell office:value-type="string"><office:annotation><text:p>note</text:p></office:annotation>'
    '<text:p>Ann<draw:frame><draw:text-box><text:p>boxed</text:p></draw:text-box></draw:frame></text:p>'
    '</table:table-cell><table:table-cell><text:list><text:list-item><text:p>one</text:p></text:list-item>'
    '<text:list-item><text:p>two<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>n'
    '</text:p></text:note-body></text:note></text:p></text:list-item></text:list></table:table-cell>'
    '<table:table-cell><table:table-row><table:table-cell office:value-type="float" office:value="1"/>'
    '</table:table-row></table:table-cell></table:table-row>'))


def office_package(part, content_type, body):
    return zip_bytes([
        ('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                                '<Override PartName="/%s" ContentType="%s"/></Types>' % (part, content_type)),
        ('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                        '<Relationship Id="rId1" Type="%sofficeDocument" Target="%s"/></Relationships>' % (REL, part)),
        (part, body)])


put('xlsx', 'word_document.xlsx', office_package(
    'word/document.xml', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml',
    '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body/></w:document>'))
put('xlsx', 'presentation.xlsx', office_package(
    'ppt/presentation.xml', 'application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml',
    '<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>'))


def compound_mini(mini_name, mini_data, root_size, regular_name, regular_data):
    """A version 3 compound document: one small stream in the mini stream (one root sector), one in
    regular sectors; the root entry states `root_size` for the mini stream."""
    regular_data = regular_data + b'\0' * (max(4096, len(regular_data)) - len(regular_data))
    regular_data += b'\0' * (-len(regular_data) % 512)
    n = len(regular_data) // 512
    fat = [0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE] + [5 + i for i in range(n - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (128 - len(fat))
    minis = (len(mini_data) + 63) // 64
    mini_fat = [i + 1 for i in range(minis - 1)] + [0xFFFFFFFE]
    mini_fat += [0xFFFFFFFF] * (128 - len(mini_fat))

    def entry(ename, etype, right, child, start, size):
        u = ename.encode('utf-16-le') + b'\0\0'
        return (u.ljust(64, b'\0') + struct.pack('<HBB', len(u), etype, 1) + struct.pack('<III', 0xFFFFFFFF, right, child)
                + b'\0' * 36 + struct.pack('<II', start, size) + b'\0' * 4)
    directory = (entry('Root Entry', 5, 0xFFFFFFFF, 1, 3, root_size) + entry(mini_name, 2, 2, 0xFFFFFFFF, 0, len(mini_data))
                 + entry(regular_name, 2, 0xFFFFFFFF, 0xFFFFFFFF, 4, len(regular_data))).ljust(512, b'\0')
    header = (b'\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1' + b'\0' * 16 + struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) + b'\0' * 6
              + struct.pack('<IIIIIIIII', 0, 1, 1, 0, 4096, 2, 1, 0xFFFFFFFE, 0))
    header += struct.pack('<I', 0) + struct.pack('<I', 0xFFFFFFFF) * 108
    return (header + struct.pack('<128I', *fat) + directory + struct.pack('<128I', *mini_fat)
            + mini_data.ljust(512, b'\0') + regular_data)


put('xls', 'root_states_more_mini_stream.xls', compound_mini('\x05SummaryInformation', b'\x2a' * 114, 1976448, 'Workbook',
                                                             xls_book_stream(sst, labels)))
put('csv', 'bzip2_data.csv', b'BZh91AY&SYC\x10\x1f\x9e\x00\x00\x04\xdd\x00\x00\x10\x00\x04\x20\x00\x20\x00\x26\x23\x20\x00'
                             b'\x22\x03\xd4\x1a\x10\x03\x0c\x46\x96\x72\x11\x6b\xc5\xdc\x91\x4e\x14\x24\x10\xc4\x07\xe7\x80')
put('csv', 'zstd_data.csv', b'\x28\xb5\x2f\xfd\x04\x58\x71\x00\x00id,name\n1,Ann\n\x05\xf5\x0a\x4e')
