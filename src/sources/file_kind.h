// What a file is, told from its first bytes before it is read as what its name says: the export
// archive and other archives, workbooks, documents, databases and programs users pick by mistake,
// and text. Every CSV command (validation, preview, count, export, decryption) refuses what is not
// text with a message that says what the file is and what to do, before its reader starts; the
// workbook readers are chosen by it. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "env/env.h"

namespace kv::sources {

enum class FileKind {
  Text,           // none of the kinds below (CSV, any text)
  ExportArchive,  // the program's data set archive: a gzip-compressed tar that begins with its schema.json
  GzipTar,        // any other gzip-compressed tar
  Gzip,           // other gzip-compressed data
  Bzip2,          // bzip2-compressed data
  Zstd,           // zstd-compressed data
  Xz,             // xz-compressed data
  Tar,
  OfficeWorkbook,    // a zip holding an Office Open XML document (.xlsx, .xlsm, .xlsb)
  OpenDocument,      // a zip holding an OpenDocument file (.ods)
  WordDocument,      // an Office package whose main part is a Word document (.docx, .docm, ...)
  PowerPoint,        // an Office package whose main part is a PowerPoint presentation (.pptx, ...)
  OpenDocumentText,  // an OpenDocument text document (.odt)
  Zip,               // any other zip archive
  CompoundDocument,  // the container of Excel 97-2003 workbooks (.xls) and other Office files
  OldExcel,          // a workbook of Excel 2.x to 4.0 (BIFF2-4 records, no container)
  Pdf,
  Sqlite,
  Binary,            // other data that is not text: programs, other archives and data files by
                     // their signatures, and anything else with many control bytes
  Utf16WithoutMark,  // UTF-16 text that does not begin with its byte-order mark
  Image,             // a picture: PNG, JPEG, GIF, TIFF, BMP or WebP by its signature
  Utf32,             // UTF-32 text, with or without its byte-order mark
  WebPage,           // HTML markup (a web page or a bare HTML table, as web applications save ".xls" files)
  SpreadsheetXml,    // an Excel 2003 XML spreadsheet (SpreadsheetML 2003)
  OfficeOwnerFile,   // an Office program's lock file "~$name.xlsx" beside a document open in it (told by its
                     // name too)
};

// How many of the first bytes the sniffing reads.
inline constexpr std::size_t kSniffBytes = 4096;

// The kind of a file that begins with `head` (its first kSniffBytes bytes, or all of a shorter file).
FileKind sniff_file_kind(std::string_view head);

// What an Office package's part of `content_type` says the package is, when that part is the main
// document of a Word document or a PowerPoint presentation (their macro-enabled forms and
// templates too; letter case aside): WordDocument or PowerPoint. None for any other part. The
// first bytes' sniffing and the workbook readers name such packages by it alike.
std::optional<FileKind> office_document_kind(std::string_view content_type);

// An Office program's lock (owner) file: while Excel, Word or PowerPoint has a document open, it
// keeps beside it a small file whose name begins with "~$", holding who has it open (the user name's
// length in one byte, the name, then blanks and the name again in UTF-16). Excel names it "~$" and
// the document's name; Word and PowerPoint put "~$" in place of the first two letters of a longer
// name. `head` is the file's first bytes, taken as binary data by `sniff_file_kind`: the name after
// "~$" when `file_name` and `head` are such a file, else none.
std::optional<std::string> office_owner_file_locks(std::string_view file_name, std::string_view head);

// The kind of the file at `path` that begins with `head`: `sniff_file_kind`, and an Office program's
// lock file told by its name.
FileKind sniff_named_file_kind(const std::filesystem::path& path, std::string_view head);

// Whether the kind is a workbook container: a compound document or a zip archive (an Office or
// OpenDocument package of another document is one too: the whole package says what it holds).
bool is_workbook_container(FileKind kind);

// Opens the file on `env` (a regular file only) and sniffs its first bytes. The error is the opening's
// text ("No such file or directory (os error 2)", "This is a named pipe (FIFO), not a regular file").
std::expected<FileKind, std::string> sniff_file(const std::filesystem::path& path, env::Env& env);

// A folder chosen where a CSV file is read.
inline constexpr std::string_view kFolderRefusal = "This is a folder, not a file: choose a CSV file inside it";

// For a file to be read as CSV text: refused with the message that says why ("This is an export
// archive (.tgz): unpack it and choose the CSV files inside", a folder, a device); accepted when it
// is text or cannot be opened at all (the reader then reports that failure as it always has).
std::expected<void, std::string> check_csv_source(const std::filesystem::path& path, env::Env& env);
// `path` names the file where the words name it (Excel's lock file says which file it locks, another
// Office program's which program keeps it).
std::expected<void, std::string> check_csv_kind(FileKind kind, const std::filesystem::path& path = {});

// For a file to be opened as a workbook that is not a workbook container: what it is.
std::string not_a_workbook_message(FileKind kind, const std::filesystem::path& path = {});

}  // namespace kv::sources
