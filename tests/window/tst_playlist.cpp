// SPDX-License-Identifier: GPL-3.0-or-later
// The playlist through Window's slots on real files: start-up from the working directory, Add,
// Remove, Clear, the rewrite after each change, failures to save and their Chinese reasons, names
// the locale cannot decode, and the file's encoding under the locale the suite runs in
// (ORLUNE_LOCALE_CODEC names the codec that locale should give).
#include "../common/windowfixture.h"
#include "../privatesettings.h"
#include "listfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString listName = QStringLiteral("Orlunelist.txt");
const QByteArray utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

void writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QByteArray readFile(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const Window& w) {
    QStringList out;
    for (int i = 0; i < w.list->count(); ++i)
        out << w.list->item(i)->text();
    return out;
}

#ifdef Q_OS_UNIX
// Runs as an ordinary user while alive when the suite runs as root, who may write anywhere; the
// saved user id stays root so that the destructor can come back.
struct AsUser {
    bool dropped = false;
    AsUser() {
        if (geteuid() != 0)
            return;
        dropped = setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0;
    }
    ~AsUser() {
        if (dropped && setresuid(0, 0, 0) == 0)
            setresgid(0, 0, 0);
    }
};

// A WAV file of a quarter second of silence, written under a name of raw bytes.
bool writeWav(const QByteArray& name) {
    const quint32 rate = 8000, samples = rate / 4, data = samples * 2;
    QByteArray wav("RIFF");
    const auto u32 = [&wav](quint32 v) {
        for (int i = 0; i < 4; ++i)
            wav += char((v >> (8 * i)) & 0xFF);
    };
    const auto u16 = [&wav](quint16 v) { wav += char(v & 0xFF), wav += char(v >> 8); };
    u32(36 + data);
    wav += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    wav += "data";
    u32(data);
    wav += QByteArray(int(data), '\0');
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, wav.constData(), size_t(wav.size())) == wav.size();
    return ::close(fd) == 0 && ok;
}
#endif

// The save-failure warning for reason, with nothing in it but Chinese and the file's name.
QString saveWarning(const QString& reason) {
    return QStringLiteral("错误|无法保存播放列表文件 %1：%2").arg(listName, reason);
}

} // namespace

class TestPlaylist : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadsAtStart_data();
    void loadsAtStart();
    void addAppendsAndSaves();
    void remove_data();
    void remove();
    void keysChooseNothingAtStart_data();
    void keysChooseNothingAtStart();
    void clearThenCancelledAdd();
    void clearWithoutFile();
    void saveFailureKeepsListAndFile_data();
    void saveFailureKeepsListAndFile();
    void undecodableNameKeptAndPlayed();
    void localeEncoding_data();
    void localeEncoding();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;
};

void TestPlaylist::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
}

void TestPlaylist::cleanup() {
    QDir::setCurrent(previousDir);
    dir.reset();
}

void TestPlaylist::loadsAtStart_data() {
    QTest::addColumn<QByteArray>("bytes"); // "<none>": no file; "<dir>": a folder of that name
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no list file") << QByteArray("<none>") << QStringList{};
    QTest::newRow("a folder in its place") << QByteArray("<dir>") << QStringList{};
    QTest::newRow("every line end, padding, blank line")
        << QByteArray("a.mp4\r\n  /x y/b.mkv \r\r\n\t\n/媒体/😀.mp3")
        << QStringList{"a.mp4", "/x y/b.mkv", "", "", "/媒体/😀.mp3"};
}

void TestPlaylist::loadsAtStart() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    if (bytes == "<dir>")
        QVERIFY(QDir().mkdir(listName));
    else if (bytes != "<none>")
        writeFile(listName, bytes);
    WindowFixture f;
    QCOMPARE(entries(f.w), expected);
    QVERIFY(f.warnings.isEmpty());
}

void TestPlaylist::addAppendsAndSaves() {
    writeFile(listName, "old.mp4\r\n");
    WindowFixture f;
    f.chosen = QStringList{"/m/b c.mp4", "/m/a.mp4", "/m/b c.mp4"};
    f.w.badd->click();
    QCOMPARE(f.dialogs, (QList<QStringList>{{"添加到播放列表", ".", "媒体文件(*)"}}));
    QCOMPARE(entries(f.w), (QStringList{"old.mp4", "/m/b c.mp4", "/m/a.mp4", "/m/b c.mp4"}));
    QCOMPARE(readFile(listName), QByteArray("old.mp4\n/m/b c.mp4\n/m/a.mp4\n/m/b c.mp4\n"));
    QVERIFY(f.warnings.isEmpty());
    // Nothing but the list file is left in the folder.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{listName});
}

void TestPlaylist::remove_data() {
    QTest::addColumn<int>("current");   // set before the window is shown; -1: none
    QTest::addColumn<QString>("shown"); // "": not shown; "shown"; "Down": and the Down key
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("current entry") << 1 << "" << QStringList{"a", "", "c"};
    QTest::newRow("first entry") << 0 << "" << QStringList{"b", "", "c"};
    QTest::newRow("the empty entry") << 2 << "" << QStringList{"a", "b", "c"};
    QTest::newRow("no current entry: unchanged, still rewritten")
        << -1 << "" << QStringList{"a", "b", "", "c"};
    // The list takes the focus when the window comes up; that chooses no entry.
    QTest::newRow("shown, the list focused: unchanged")
        << -1 << "shown" << QStringList{"a", "b", "", "c"};
    QTest::newRow("shown, then Down chooses the first")
        << -1 << "Down" << QStringList{"b", "", "c"};
    QTest::newRow("shown with an entry current: that one")
        << 2 << "shown" << QStringList{"a", "b", "c"};
}

void TestPlaylist::remove() {
    QFETCH(int, current);
    QFETCH(QString, shown);
    QFETCH(QStringList, expected);
    writeFile(listName, "a\nb\n\nc\n");
    WindowFixture f;
    f.w.list->setCurrentRow(current);
    QCOMPARE(f.w.list->currentRow(), current);
    if (!shown.isEmpty()) {
        f.w.show();
        QApplication::setActiveWindow(&f.w);
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.w.list));
        if (shown == "Down")
            QTest::keyClick(f.w.list, Qt::Key_Down);
    }
    writeFile(listName, "edited by hand\n"); // the file is only read at start
    f.w.bremove->click();
    QCOMPARE(entries(f.w), expected);
    QCOMPARE(readFile(listName), (expected.join('\n') + '\n').toUtf8());
    QVERIFY(f.warnings.isEmpty());
}

// Right after start nothing is chosen: the list's keys and Space act on no entry.
void TestPlaylist::keysChooseNothingAtStart_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<int>("row"); // current afterwards
    QTest::newRow("Delete") << int(Qt::Key_Delete) << QStringList{} << -1;
    QTest::newRow("Enter") << int(Qt::Key_Return) << QStringList{} << -1;
    // Space is no button: with nothing chosen it plays the first entry (missing here).
    QTest::newRow("Space: the first entry plays")
        << int(Qt::Key_Space) << QStringList{"错误|找不到要播放的文件！"} << 0;
}

void TestPlaylist::keysChooseNothingAtStart() {
    QFETCH(int, key);
    QFETCH(QStringList, warnings);
    QFETCH(int, row);
    writeFile(listName, "a\nb\n");
    WindowFixture f;
    f.w.show();
    QApplication::setActiveWindow(&f.w);
    QVERIFY(QTest::qWaitForWindowActive(&f.w));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.w.list));
    QTest::keyClick(f.w.list, Qt::Key(key));
    QTRY_VERIFY(!f.w.openingnow()); // an engine opens on a thread of its own
    QCOMPARE(entries(f.w), (QStringList{"a", "b"}));
    QVERIFY(f.w.flag);
    QCOMPARE(f.w.playitem, row < 0 ? QString() : f.w.list->item(row)->text());
    QCOMPARE(f.warnings, warnings);
    QCOMPARE(f.w.list->currentRow(), row);
}

void TestPlaylist::clearThenCancelledAdd() {
    writeFile(listName, "a\nb\n");
    WindowFixture f;
    f.w.bclear->click();
    QCOMPARE(f.w.list->count(), 0);
    QVERIFY(!QFile::exists(listName));
    f.w.badd->click(); // cancelled: the dialog returns nothing
    QCOMPARE(f.dialogs.size(), 1);
    QCOMPARE(readFile(listName), QByteArray());
    QVERIFY(f.warnings.isEmpty());
    WindowFixture next;
    QCOMPARE(next.w.list->count(), 0);
}

void TestPlaylist::clearWithoutFile() {
    WindowFixture f;
    f.w.list->addItem(QStringLiteral("only in the window"));
    f.w.bclear->click();
    QCOMPARE(f.w.list->count(), 0);
    QVERIFY(!QFile::exists(listName));
    QVERIFY(f.warnings.isEmpty());
}

void TestPlaylist::saveFailureKeepsListAndFile_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    addRow("disk full (file size limit)", "limit", "磁盘空间不足，文件没能写完");
    addRow("a folder in the list file's place", "folder", "那里有一个同名的文件夹");
    addRow("read-only list file", "readonly", "文件是只读的");
    addRow("no permission to write in the folder", "nopermission", "没有在所在文件夹中写入的权限");
}

void TestPlaylist::saveFailureKeepsListAndFile() {
    QFETCH(QString, how);
    QFETCH(QString, reason);
    const QByteArray old = "kept.mp4\n";
    if (how == "folder")
        QVERIFY(QDir().mkdir(listName));
    else
        writeFile(listName, old);
    WindowFixture f;
    const QString longPath = "/media/" + QString(4000, QLatin1Char('x')) + ".mp4";
    f.chosen = QStringList{longPath};

#ifdef Q_OS_UNIX
    rlimit saved{};
    if (how == "limit") {
        // Writes past 1 KiB fail as on a full disk (EFBIG instead of the signal).
        std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const QByteArray here = QFile::encodeName(QDir::currentPath());
    if (how == "readonly") {
        QCOMPARE(chmod(here.constData(), 0777), 0);
        QCOMPARE(chmod(QFile::encodeName(listName).constData(), 0444), 0);
    }
    if (how == "nopermission") {
        QCOMPARE(chmod(QFile::encodeName(listName).constData(), 0666), 0);
        QCOMPARE(chmod(here.constData(), 0555), 0);
    }
    {
        std::unique_ptr<AsUser> user;
        if (how == "readonly" || how == "nopermission")
            user = std::make_unique<AsUser>();
        f.w.badd->click();
    }
    chmod(here.constData(), 0700);
    if (how == "limit")
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
#else
    if (how != "folder")
        QSKIP("needs a file size limit and file modes");
    f.w.badd->click();
#endif

    QCOMPARE(f.warnings, QStringList{saveWarning(reason)});
    QCOMPARE(entries(f.w).last(), longPath); // the window keeps the new entry
    if (how != "folder") {
        QCOMPARE(readFile(listName), old); // the old file is intact
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{listName});
    }
    if (how == "limit") {
        // Once writing works again, the next change saves everything.
        f.chosen.clear();
        f.w.badd->click();
        QCOMPARE(f.warnings.size(), 1);
        QCOMPARE(listfile::decode(readFile(listName)), (QStringList{"kept.mp4", longPath}));
    }
}

void TestPlaylist::undecodableNameKeptAndPlayed() {
#ifdef Q_OS_UNIX
    // A name that is not UTF-8 (nor text in any locale's encoding here): FF FE inside it.
    const QByteArray name = QFile::encodeName(QDir::currentPath()) + "/a\xFF\xFE b.wav";
    QVERIFY(writeWav(name));
    const QByteArray bytes = name + "\nother.mp4\n";
    writeFile(listName, bytes);
    qputenv("SDL_AUDIODRIVER", "dummy");

    WindowFixture f;
    QCOMPARE(f.w.list->count(), 2);
    // Written back byte for byte at the next save.
    f.w.badd->click(); // cancelled: saves the list as it is
    QCOMPARE(readFile(listName), bytes);
    f.w.list->setCurrentRow(1);
    f.w.bremove->click();
    QCOMPARE(readFile(listName), name + "\n");
    // And it still opens its file. (Under a legacy locale the list's bytes are that locale's
    // text, and every such path is opened as that text.)
    if (listfile::localeCodec()->mibEnum() != 106)
        return;
    f.w.list->setCurrentRow(0);
    f.w.Play();
    QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    QVERIFY(!f.w.flag);
    f.w.Stop();
    QVERIFY(f.w.flag);
#else
    QSKIP("file names are text on this system");
#endif
}

void TestPlaylist::localeEncoding_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArrayList>("markedUnder"); // locale codecs that cannot hold every path
    QTest::newRow("Chinese") << QStringList{"/媒体/歌曲 一.mp3", "plain.mkv"} << QByteArrayList{};
    QTest::newRow("Chinese and emoji")
        << QStringList{"/媒体/歌曲 一.mp3", "/clips/😀.mp4"} << QByteArrayList{"GBK"};
}

void TestPlaylist::localeEncoding() {
    QFETCH(QStringList, paths);
    QFETCH(QByteArrayList, markedUnder);
    QTextCodec* codec = listfile::localeCodec();
    const QByteArray want = qgetenv("ORLUNE_LOCALE_CODEC");
    if (!want.isEmpty() && codec->name() != want && !codec->aliases().contains(want))
        QSKIP(qPrintable("the locale for " + want + " is not installed here"));

    {
        WindowFixture f;
        f.chosen = paths;
        f.w.badd->click();
        QVERIFY(f.warnings.isEmpty());
    }
    const QByteArray body = (paths.join('\n') + '\n').toUtf8();
    const QByteArray bytes = readFile(listName);
    if (markedUnder.contains(codec->name()))
        QCOMPARE(bytes, utf8Bom + body);
    else
        QCOMPARE(bytes, codec->fromUnicode(paths.join('\n') + '\n'));
    // Nothing lost or garbled at the next start.
    WindowFixture next;
    QCOMPARE(entries(next.w), paths);
}

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(img);
    QApplication app(argc, argv);
    setBaseDirectory(QStringLiteral(ORLUNE_BIN_DIR));
    TestPlaylist test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playlist.moc"
