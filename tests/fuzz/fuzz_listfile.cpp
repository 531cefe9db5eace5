// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the list file's format. The first byte picks the locale's encoding, the rest is
// the file: decoded, encoded and decoded again it must give the same entries, and a file the
// program wrote itself is written back byte for byte.
#include "listfile.h"

#include <QTextCodec>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_listfile: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const names[] = {"UTF-8", "GBK", "GB18030", "ISO-8859-1"};
    QTextCodec* codec = QTextCodec::codecForName(names[data[0] % 4]);
    check(codec != nullptr, "codec missing");
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const QByteArray lineEnd = (data[0] & 4) ? QByteArray("\r\n") : QByteArray("\n");

    const QStringList entries = listfile::decode(bytes, codec);
    const QByteArray written = listfile::encode(entries, codec, lineEnd);
    const QStringList again = listfile::decode(written, codec);
    check(again == entries, "entries change when written and read again");
    check(listfile::encode(again, codec, lineEnd) == written,
          "a written file changes when rewritten");
    for (const QString& e : entries)
        (void)listfile::enginePath(e);
    return 0;
}
