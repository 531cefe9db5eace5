// SPDX-License-Identifier: GPL-3.0-or-later
// The playlist's file format, as pure functions: bytes of "Orlunelist.txt" to entries and back.
// One entry per line; the locale's encoding where it can hold every entry, otherwise UTF-8 with a
// byte-order mark, which reading honours (no other byte-order mark is). A path is never changed:
// bytes that the file's encoding cannot decode are kept in the entry's text as escapes (U+DC80 to
// U+DCFF, one per byte, as Python's "surrogateescape" does) and written back as the same bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>

class QTextCodec;

namespace listfile {

// The list file's path, relative to the current working directory.
QString fileName();

// The encoding of the system locale (LC_CTYPE), as a codec; Qt's own locale codec when the
// locale's name tells none that Qt knows.
QTextCodec* localeCodec();

// The line end written after every entry: "\r\n" on Windows, "\n" elsewhere.
QByteArray nativeLineEnd();

// Splits the file's bytes into entries. Line ends are LF, CR or CR LF; each line is trimmed of
// white space; empty lines stay as empty entries; a final line end adds no entry. A UTF-8
// byte-order mark means UTF-8; otherwise bytes that are valid UTF-8 are read as UTF-8 and any
// others with codec (null: localeCodec()). Bytes that do not decode become escapes.
QStringList decode(const QByteArray& bytes, QTextCodec* codec = nullptr);

// Writes every entry followed by lineEnd: in codec (null: localeCodec()) when codec can encode
// every entry and the result reads back in codec, otherwise the whole file in UTF-8 behind a
// byte-order mark. Escapes are written as the bytes they stand for.
QByteArray encode(const QStringList& entries, QTextCodec* codec = nullptr,
                  const QByteArray& lineEnd = nativeLineEnd());

// The path of an entry as the engine opens it: UTF-8, with every escape turned back into the
// byte it stands for (on Linux the engine uses these bytes as the file's name).
std::string enginePath(const QString& entry);

// Why saving the list file at path failed, in Chinese, for the usual causes: a folder in its
// place, a read-only disk or file, no permission to write in its folder, a full disk. opened:
// the file could be opened for writing (so the failure came while writing it).
QString saveFailure(const QString& path, bool opened);

} // namespace listfile
