// SPDX-License-Identifier: GPL-3.0-or-later
// The playlist's file format, as pure functions: bytes of "Orlunelist.txt" to entries and back.
// One entry per line; the locale's encoding where it can hold every entry, otherwise UTF-8 with a
// byte-order mark, which reading honours (as it does any UTF byte-order mark).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
// white space; empty lines stay as empty entries; a final line end adds no entry. A UTF byte-order
// mark decides the encoding; otherwise bytes that are valid UTF-8 are read as UTF-8 and any others
// with codec (null: localeCodec()).
QStringList decode(const QByteArray& bytes, QTextCodec* codec = nullptr);

// Writes every entry followed by lineEnd: in codec (null: localeCodec()) when codec can encode
// every entry, otherwise the whole file in UTF-8 behind a byte-order mark.
QByteArray encode(const QStringList& entries, QTextCodec* codec = nullptr,
                  const QByteArray& lineEnd = nativeLineEnd());

} // namespace listfile
