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

// The line end written after every entry: "\r\n" on Windows, "\n" elsewhere.
QByteArray nativeLineEnd();

// Splits the file's bytes into entries. Line ends are LF, CR or CR LF; each line is trimmed of
// white space; empty lines stay as empty entries; a final line end adds no entry. Without a
// byte-order mark the bytes are decoded with codec (null: the locale's), falling back to UTF-8
// when they are not valid in codec but are valid UTF-8.
QStringList decode(const QByteArray& bytes, QTextCodec* codec = nullptr);

// Writes every entry followed by lineEnd: in codec (null: the locale's) when codec can encode
// every entry, otherwise the whole file in UTF-8 behind a byte-order mark.
QByteArray encode(const QStringList& entries, QTextCodec* codec = nullptr,
                  const QByteArray& lineEnd = nativeLineEnd());

} // namespace listfile
