#!/usr/bin/env python3
"""Writes the synthetic sample data set of `make run`: one table of made-up hospital admissions
as "patients.csv", the same rows as "patients.xlsx" (sheet "patients") and as table "patients" of
"patients.sqlite". Every NHS number passes the modulus 11 check; postcodes have the UK shape;
nothing here describes a real person. The same seed always gives the same rows.

    scripts/sample_data.py FOLDER [--rows N]

Files already present are kept (the data is written on the first run only).
"""
import argparse
import datetime as dt
import os
import random
import sqlite3
import sys
import tempfile
import zipfile
from xml.sax.saxutils import escape

COLUMNS = [
    ("record_id", "INTEGER"),
    ("nhs_number", "TEXT"),
    ("date_of_birth", "TEXT"),
    ("sex", "TEXT"),
    ("postcode", "TEXT"),
    ("admission_date", "TEXT"),
    ("specialty", "TEXT"),
    ("length_of_stay_days", "INTEGER"),
    ("notes", "TEXT"),
]
DATE_COLUMNS = {"date_of_birth", "admission_date"}
FILES = ("patients.csv", "patients.xlsx", "patients.sqlite")

AREAS = ["LS", "M", "B", "S", "NE", "BS", "CF", "EH", "G", "L", "NG", "OX", "CB", "YO", "HU", "SW", "SE", "N", "E"]
INWARD_LETTERS = "ABDEFGHJLNPQRSTUWXYZ"  # letters the inward code may use
SPECIALTIES = ["Cardiology", "General Surgery", "Respiratory", "Orthopaedics", "Paediatrics", "Geriatrics",
               "Gastroenterology", "Neurology", "Obstetrics", "Oncology"]
NOTES = [
    "Admitted via A&E with chest pain",
    "Elective procedure, no complications",
    "Follow-up in 6 weeks",
    "Discharged home with care package",
    "Fall at home; reviewed by physio",
    'Patient said "feeling much better"',
    "Transferred from ward 12, then ICU",
    "Allergic to penicillin",
    "Referred by GP for further tests",
    "Needs interpreter (Polish)",
    "",
]


def nhs_check_digit(nine):
    """The modulus 11 check digit of nine digits, or None when no digit fits (remainder 10)."""
    total = sum(int(d) * w for d, w in zip(nine, range(10, 1, -1)))
    check = 11 - total % 11
    if check == 11:
        return 0
    return None if check == 10 else check


def nhs_number(rng):
    while True:
        nine = str(rng.choice("4679")) + "".join(str(rng.randrange(10)) for _ in range(8))
        check = nhs_check_digit(nine)
        if check is not None:
            return nine + str(check)


def postcode(rng):
    area = rng.choice(AREAS)
    district = str(rng.randrange(1, 20))
    inward = str(rng.randrange(10)) + rng.choice(INWARD_LETTERS) + rng.choice(INWARD_LETTERS)
    return f"{area}{district} {inward}"


def day_between(rng, first, last):
    return first + dt.timedelta(days=rng.randrange((last - first).days + 1))


def make_rows(count, seed=28):
    rng = random.Random(seed)
    rows = []
    for i in range(1, count + 1):
        born = day_between(rng, dt.date(1930, 1, 1), dt.date(2020, 12, 31))
        admitted = day_between(rng, dt.date(2021, 4, 1), dt.date(2025, 3, 31))
        note = rng.choice(NOTES)
        if note and rng.random() < 0.2:
            note += f", bed {rng.randrange(1, 40)}"
        rows.append({
            "record_id": i,
            "nhs_number": nhs_number(rng) if rng.random() > 0.01 else "",
            "date_of_birth": born.isoformat(),
            "sex": rng.choice("FM"),
            "postcode": postcode(rng),
            "admission_date": admitted.isoformat(),
            "specialty": rng.choice(SPECIALTIES),
            "length_of_stay_days": rng.choice([0, 1, 1, 2, 3, 4, 5, 7, 10, 14, 21]),
            "notes": note,
        })
    return rows


def csv_field(value):
    text = str(value)
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def write_csv(path, rows):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(",".join(name for name, _ in COLUMNS) + "\r\n")
        for row in rows:
            f.write(",".join(csv_field(row[name]) for name, _ in COLUMNS) + "\r\n")


def column_letter(index):
    letters = ""
    index += 1
    while index:
        index, rem = divmod(index - 1, 26)
        letters = chr(65 + rem) + letters
    return letters


def excel_serial(iso_date):
    return (dt.date.fromisoformat(iso_date) - dt.date(1899, 12, 30)).days


def write_xlsx(path, rows):
    """A plain workbook: shared strings for text, numbers as numbers, dates as date-formatted
    serial numbers."""
    strings, string_index = [], {}

    def shared(text):
        if text not in string_index:
            string_index[text] = len(strings)
            strings.append(text)
        return string_index[text]

    def cell(ref, name, value):
        if name in DATE_COLUMNS:
            return f'<c r="{ref}" s="1"><v>{excel_serial(value)}</v></c>'
        if isinstance(value, int):
            return f'<c r="{ref}"><v>{value}</v></c>'
        if value == "":
            return ""
        return f'<c r="{ref}" t="s"><v>{shared(value)}</v></c>'

    sheet_rows = []
    header = "".join(f'<c r="{column_letter(i)}1" t="s"><v>{shared(name)}</v></c>' for i, (name, _) in enumerate(COLUMNS))
    sheet_rows.append(f'<row r="1">{header}</row>')
    for r, row in enumerate(rows, start=2):
        cells = "".join(cell(f"{column_letter(i)}{r}", name, row[name]) for i, (name, _) in enumerate(COLUMNS))
        sheet_rows.append(f'<row r="{r}">{cells}</row>')
    last = f"{column_letter(len(COLUMNS) - 1)}{len(rows) + 1}"
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel_ns = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    sheet = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet {ns} {rel_ns}>'
             f'<dimension ref="A1:{last}"/><sheetData>{"".join(sheet_rows)}</sheetData></worksheet>')
    shared_xml = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst {ns} count="{len(strings)}" '
                  f'uniqueCount="{len(strings)}">' + "".join(f'<si><t xml:space="preserve">{escape(s)}</t></si>' for s in strings)
                  + "</sst>")
    parts = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            '</Types>'),
        "_rels/.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>'),
        "xl/workbook.xml": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook {ns} {rel_ns}>'
            '<sheets><sheet name="patients" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        "xl/_rels/workbook.xml.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
            '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
            '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
            '</Relationships>'),
        "xl/styles.xml": (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<styleSheet {ns}>'
            '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
            '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
            '<borders count="1"><border/></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
            '</styleSheet>'),
        "xl/worksheets/sheet1.xml": sheet,
        "xl/sharedStrings.xml": shared_xml,
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)


def write_sqlite(path, rows):
    db = sqlite3.connect(path)
    try:
        db.execute("CREATE TABLE patients (" + ", ".join(f"{n} {t}" for n, t in COLUMNS) + ")")
        db.executemany("INSERT INTO patients VALUES (" + ", ".join("?" for _ in COLUMNS) + ")",
                       [tuple(row[n] if row[n] != "" else None for n, _ in COLUMNS) for row in rows])
        db.commit()
    finally:
        db.close()


WRITERS = {"patients.csv": write_csv, "patients.xlsx": write_xlsx, "patients.sqlite": write_sqlite}


def ensure_sample_data(folder, count=5000):
    """Writes the files of `folder` that are missing; answers the files written."""
    os.makedirs(folder, exist_ok=True)
    missing = [name for name in FILES if not os.path.exists(os.path.join(folder, name))]
    if not missing:
        return []
    rows = make_rows(count)
    for name in missing:
        # Written under a temporary name first: an interrupted run leaves no half file behind.
        fd, temp = tempfile.mkstemp(prefix="." + name, dir=folder)
        os.close(fd)
        os.unlink(temp)
        try:
            WRITERS[name](temp, rows)
            os.replace(temp, os.path.join(folder, name))
        finally:
            if os.path.exists(temp):
                os.unlink(temp)
    return missing


def main():
    parser = argparse.ArgumentParser(description="Writes the sample data set of `make run`.")
    parser.add_argument("folder")
    parser.add_argument("--rows", type=int, default=5000)
    args = parser.parse_args()
    for name in ensure_sample_data(args.folder, args.rows):
        print(os.path.join(args.folder, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
