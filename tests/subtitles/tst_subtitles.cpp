// SPDX-License-Identifier: GPL-3.0-or-later
// Subtitles from the files beside a film and from the film's own tracks: which one is chosen,
// the encodings files come in, and what is drawn onto a picture when. Drawing is read back by
// where the bright (white) pixels of the text land on a dim picture.
#include "SubtitleFonts.h"
#include "SubtitleRenderer.h"
#include "SubtitleText.h"
#include "Subtitles.h"
#include "TrackList.h"

#include "../common/memory.h"

#if defined(__unix__)
#include <sys/stat.h>
#endif
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace orlune::detail;
using orlune::tests::peakMiB;
using orlune::tests::resetPeak;
using orlune::tests::residentMiB;

namespace {

// The folder macro is joined to the slash by the compiler, so the build must define it as a quoted
// string literal. Nothing here checks that the file exists: a missing fixture shows up only where
// the caller opens it.
QString fixture(const QString& name) {
    return QStringLiteral(ORLUNE_ENGINE_FIXTURES "/") + name;
}

std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

// The size is passed along with the pointer, so text holding a zero byte is not cut short there.
QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// An empty result means either an empty file or one that could not be opened. Callers for whom
// that matters test the bytes before using them, as encodingFound() does.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a file under a UTF-8 name (whatever the locale's file name encoding).
void writeFile(const QString& path, const QByteArray& bytes) {
    // Binary mode keeps "\n" as a single byte on Windows too. The tests count on the bytes on disk
    // being those given, for the encodings as well as for the file one byte over the size bound.
    std::ofstream out(pathFromUtf8(utf8(path)), std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

// The one cue is due from 1 to 2 s; unreadableChoiceGivesWayToTheNext() draws at 1.5 s and counts
// on that.
const char kEnglishSrt[] = "1\n00:00:01,000 --> 00:00:02,000\nGood morning.\n";
// The same cue with Simplified Chinese text, for a file whose language has to be told from what it
// holds because its name says nothing.
const char kChineseSrt[] = "1\n00:00:01,000 --> 00:00:02,000\n我们明天再说这个问题。\n";

// A packed RGB24 picture as the engine hands them out, rows padded to 4 bytes, filled dim.
struct Picture {
    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> data;
    // Rounding the stride up to a multiple of 4 gives 1924 for a width of 641 (1923 bytes of
    // pixels and one of padding) and exactly 1920 for 640. Members are initialised in the order
    // they are declared, so stride must stay declared before data, whose size is worked out from
    // it.
    Picture(int w, int h)
        : width(w), height(h), stride((w * 3 + 3) & ~3),
          data(static_cast<std::size_t>(stride) * h, 0x30) {}
    // The padding is compared as well as the pixels, so a stray write past the end of a row is
    // noticed too.
    bool untouched() const {
        return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0x30; });
    }
    // The box around the white pixels (text, not its outline); null when there are none.
    QRect bright() const {
        // A default QRect is null, and uniting a null box with another gives the other, so the
        // first white pixel starts the box. right() and bottom() name the last pixel inside it,
        // not the one after.
        QRect box;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Rows are found by the stride, not by width * 3; with padded rows the latter
                // would drift one byte further off on each row.
                const std::uint8_t* p = &data[static_cast<std::size_t>(y) * stride + x * 3];
                // White blended over the dim 0x30 (48) passes 200 only from about three quarters
                // opacity: (200 - 48) / (255 - 48) is 0.73. Faint edges of letters therefore fall
                // outside the box, which is why the tests compare positions with some slack.
                if (p[0] > 200 && p[1] > 200 && p[2] > 200)
                    box |= QRect(x, y, 1, 1);
            }
        return box;
    }
};

struct FormatDeleter {
    // avformat_close_input() both closes and frees, and sets the pointer it is given to null. Here
    // that is only the parameter's own copy, which suits unique_ptr.
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
std::unique_ptr<AVFormatContext, FormatDeleter> openMedia(const QString& path) {
    AVFormatContext* fmt = nullptr;
    // When opening fails FFmpeg frees the context itself and leaves fmt null, so there is nothing
    // to release on this return.
    if (avformat_open_input(&fmt, utf8(path).c_str(), nullptr, nullptr) < 0)
        return nullptr;
    // From here on the context has an owner, so the failing return below closes the file as well.
    std::unique_ptr<AVFormatContext, FormatDeleter> owned(fmt);
    // Some containers tell codec parameters and start times only in their packets. The packets
    // read ahead for this are kept by FFmpeg and handed out again by av_read_frame(), so a caller
    // reading from the start misses none.
    if (avformat_find_stream_info(fmt, nullptr) < 0)
        return nullptr;
    return owned;
}

// Loads a subtitle into the renderer: a file, or "media#stream" for a track of the media, read
// whole through the decoder as the engine's reader would. Returns the events.
std::vector<SubtitleEvent> load(SubtitleRenderer& renderer, const QString& source) {
    // "zh-hans.ass" has no '#', which gives -1 and the path for files; "tracks.mkv#3" is split
    // into the media "tracks.mkv" and its stream 3.
    const int hash = source.indexOf('#');
    if (hash < 0) {
        SubtitleScript script;
        std::string error;
        // A failed read only warns here. The caller notices it by the returned events, so each
        // test checks that they are not empty or compares their number.
        if (!readSubtitleFile(utf8(fixture(source)), &script, &error))
            qWarning("%s", error.c_str());
        renderer.setTextTrack(script.header, script.authoredStyles, 320, 240);
        renderer.addEvents(script.events);
        return script.events;
    }
    auto fmt = openMedia(fixture(source.left(hash)));
    if (!fmt)
        return {};
    // The number is FFmpeg's stream index, not a place in the list of subtitles, and it is used
    // unchecked: a row must name a stream that the media has.
    const int index = source.mid(hash + 1).toInt();
    const AVStream* st = fmt->streams[index];
    // Times from the first picture, as the lines were written (the muxer moved both a little to
    // make room for the sound's start).
    const AVStream* video = fmt->streams[0];
    // start_time counts in the stream's time base, so a start of 40 at 1/1000 becomes 0.04 s.
    // AV_NOPTS_VALUE is the lowest 64-bit integer; without the test it would turn into an offset
    // of many millions of years.
    const double first =
        video->start_time != AV_NOPTS_VALUE ? video->start_time * av_q2d(video->time_base) : 0.0;
    SubtitleDecoder decoder;
    if (!decoder.open(st->codecpar, st->time_base, first))
        return {};
    std::vector<SubtitleEvent> events;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt.get(), pkt) >= 0) {
        // Packets of the other streams are read and passed over. The decoder gets the same vector
        // for each packet, so the events of the whole track gather in it.
        if (pkt->stream_index == index)
            decoder.decode(pkt, &events);
        // av_read_frame() hands over a reference to the packet's data; without this release each
        // turn of the loop would leak one.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    renderer.setTextTrack(decoder.header(), decoder.authoredStyles(), 320, 240);
    renderer.addEvents(events);
    return events;
}

// The letter goes into the rows of tracksOfTheMedia(). C stands for Chinese whose script is not
// told, while '-' covers a track that is not known to be Chinese. With no default label, a
// compiler that warns about switches can point out an enumerator added later.
char scriptLetter(ChineseScript s) {
    switch (s) {
    case ChineseScript::Simplified:
        return 'S';
    case ChineseScript::Traditional:
        return 'T';
    case ChineseScript::Chinese:
        return 'C';
    case ChineseScript::None:
        break;
    }
    return '-';
}

} // namespace

// Qt Test runs each slot as a test, in the order declared, and runs a slot once for each row that
// its _data twin adds. There is no shared set-up: a test makes its own renderer, folder and media.
// What does outlast a test is the process-wide count of font set-ups, which is why that test
// compares differences only.
class SubtitlesTest : public QObject {
    Q_OBJECT

private slots:
    void filesBesideTheMedia_data();
    void filesBesideTheMedia();
    void choiceOrder_data();
    void choiceOrder();
    void tracksOfTheMedia_data();
    void tracksOfTheMedia();
    void encodingFound_data();
    void encodingFound();
    void unreadableFileGivesReason_data();
    void unreadableFileGivesReason();
    void tracksDecode_data();
    void tracksDecode();
    void drawnWhereAndWhenDue_data();
    void drawnWhereAndWhenDue();
    void plainTextFollowsPictureHeight();
    void picturesScaledToThePicture();
    void lookTellsWhatChanged();
    void linesDrawnAsAtTheirMoment_data();
    void linesDrawnAsAtTheirMoment();
    void hostileMomentBounded_data();
    void hostileMomentBounded();
    void trackBeyondItsBoundTold();
    void fontsLentByWhoseTheyAre();
    void attachedFontsWithinTheirBound();
    void theMediasTracksAsChosen();
    void pictureTrackShownAgainFromItsLatest();
    void filesBesideAndAdded();
    void unreadableChoiceGivesWayToTheNext();
    void labels_data();
    void labels();
};

void SubtitlesTest::filesBesideTheMedia_data() {
    QTest::addColumn<QStringList>("names");      // files made beside film.mkv
    QTest::addColumn<QString>("chineseContent"); // the one holding Chinese text (rest English)
    QTest::addColumn<int>("found");
    QTest::addColumn<QString>("chosen");

    // "found" counts the files taken as the film's, and "chosen" is the name that chooseSubtitle()
    // then picks among them.
    QTest::newRow("same name only") << QStringList{"film.srt"} << "" << 1 << "film.srt";
    QTest::newRow("Chinese before English")
        << QStringList{"film.en.srt", "film.zh.srt"} << "" << 2 << "film.zh.srt";
    QTest::newRow("Simplified before Traditional")
        << QStringList{"film.cht.srt", "film.chs.ass"} << "" << 2 << "film.chs.ass";
    QTest::newRow("简体 before 繁体")
        << QStringList{"film.繁体.srt", "film.简体.srt"} << "" << 2 << "film.简体.srt";
    QTest::newRow("zh-CN before zh-Hant")
        << QStringList{"film.zh-Hant.srt", "film.zh-CN.srt"} << "" << 2 << "film.zh-CN.srt";
    // By name film.big5.srt comes before film.gb.ssa, so here the order of names alone would give
    // the wrong file; the script has to decide.
    QTest::newRow("gb before big5")
        << QStringList{"film.big5.srt", "film.gb.ssa"} << "" << 2 << "film.gb.ssa";
    QTest::newRow("Traditional before English")
        << QStringList{"film.en.srt", "film.tc.srt"} << "" << 2 << "film.tc.srt";
    QTest::newRow("plain Chinese before Traditional")
        << QStringList{"film.zh-TW.srt", "film.chi.vtt"} << "" << 2 << "film.chi.vtt";
    // film.srt says nothing of its language, and film.en.srt comes before it by name. Only the
    // Chinese text inside can make it the choice.
    QTest::newRow("unnamed file holding Chinese")
        << QStringList{"film.en.srt", "film.srt"} << "film.srt" << 2 << "film.srt";
    // Neither file is Chinese, so the first one found is taken. That is film.ja.ass, which sorts
    // before film.srt ('j' before 's'), although the row names it second.
    QTest::newRow("unnamed English file is just the first")
        << QStringList{"film.srt", "film.ja.ass"} << "" << 2 << "film.ja.ass";
    QTest::newRow("extension in capitals")
        << QStringList{"film.SC.ASS", "film.en.srt"} << "" << 2 << "film.SC.ASS";
    // Each name misses in its own way: a longer base name (film2, filmx), an extension that is no
    // subtitle's, another film's name although it says Chinese, an empty part between two dots,
    // and a subtitle's extension that is not the last one. Only film.en.vtt is left.
    QTest::newRow("other names are not the film's")
        << QStringList{"film2.srt",   "filmx.srt", "film.txt",    "other.zh.srt",
                       "film.en.vtt", "film..srt", "film.srt.bak"}
        << "" << 1 << "film.en.vtt";
    QTest::newRow("none") << QStringList{"film.nfo"} << "" << 0 << "";
}

void SubtitlesTest::filesBesideTheMedia() {
    QFETCH(QStringList, names);
    QFETCH(QString, chineseContent);
    QFETCH(int, found);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The film can be an empty file, since findSubtitleFiles() is given only its path and the
    // media is never opened in this test.
    writeFile(dir.filePath("film.mkv"), "");
    for (const QString& n : names)
        writeFile(dir.filePath(n), n == chineseContent ? kChineseSrt : kEnglishSrt);

    const std::vector<SubtitleTrack> files = findSubtitleFiles(utf8(dir.filePath("film.mkv")));
    QCOMPARE(static_cast<int>(files.size()), found);
    const int i = chooseSubtitle(files);
    // Nothing chosen is -1, which must not be used as an index. The null string given instead
    // compares equal to the empty one in the row.
    QCOMPARE(i < 0 ? QString() : QFileInfo(fromUtf8(files[i].path)).fileName(), chosen);
    // A stream index of -1 is what marks a track as a file of its own, and its title is the bare
    // file name without the folder.
    for (const SubtitleTrack& t : files) {
        QCOMPARE(t.streamIndex, -1);
        QCOMPARE(fromUtf8(t.title), QFileInfo(fromUtf8(t.path)).fileName());
    }
}

void SubtitlesTest::choiceOrder_data() {
    // Tracks as "language/title/flags" (d: default, f: forced).
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<int>("chosen");

    QTest::newRow("the first when nothing tells") << QStringList{"eng//", "fre//"} << 0;
    QTest::newRow("default before the first") << QStringList{"eng//", "jpn//d"} << 1;
    // Together with the rows below this fixes the ranking: Chinese outweighs the default mark,
    // Simplified outweighs Traditional, and the default mark counts only between tracks that are
    // otherwise equal.
    QTest::newRow("Chinese before default") << QStringList{"eng//d", "chi//"} << 1;
    // Both tracks have the language "chi", so only the titles tell them apart. The Traditional one
    // is first and marked default, and still loses.
    QTest::newRow("the title tells the script")
        << QStringList{"chi/繁體中文/d", "chi/简体中文/"} << 1;
    QTest::newRow("English words in the title")
        << QStringList{"chi/Chinese (Traditional)/", "chi/Chinese (Simplified)/"} << 1;
    QTest::newRow("Traditional before another default") << QStringList{"eng//d", "zh-Hant//"} << 1;
    // The forced track has everything else in its favour: it is first, default and just as
    // Chinese. It still gives way to the full one.
    QTest::newRow("a full track before a forced one") << QStringList{"chi//fd", "chi//"} << 1;
    QTest::newRow("undetermined") << QStringList{"und//", "//"} << 0;
    QTest::newRow("empty") << QStringList{} << -1;
}

void SubtitlesTest::choiceOrder() {
    QFETCH(QStringList, tracks);
    QFETCH(int, chosen);
    std::vector<SubtitleTrack> list;
    for (const QString& row : tracks) {
        // split() keeps empty parts, so "eng//" gives "eng", "" and "", and p[2] exists. A row
        // needs both of its slashes for that, and a title cannot contain one.
        const QStringList p = row.split('/');
        SubtitleTrack t;
        t.streamIndex = static_cast<int>(list.size());
        t.language = utf8(p[0]);
        t.title = utf8(p[1]);
        t.isDefault = p[2].contains('d');
        t.forced = p[2].contains('f');
        // The space keeps the language and the title apart as words: "chi/简体中文/" is looked at as
        // "chi 简体中文".
        t.script = chineseScriptOf(t.language + " " + t.title);
        list.push_back(t);
    }
    QCOMPARE(chooseSubtitle(list), chosen);
}

void SubtitlesTest::tracksOfTheMedia_data() {
    QTest::addColumn<QString>("media");
    // Subtitles as "codec|language|title|script|d" (d when marked default).
    QTest::addColumn<QStringList>("subtitles");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QStringList>("audio"); // languages

    QTest::newRow("Matroska: ASS and SubRip")
        << "tracks.mkv" << QStringList{"ass|chi|简体中文|S|", "subrip|chi|繁體中文|T|d"} << 0
        << QStringList{"eng", "jpn"};
    // The language says Chinese but there is no title to tell the script, hence the letter C
    // rather than S or T.
    QTest::newRow("MP4: mov_text")
        << "movtext.mp4" << QStringList{"mov_text|chi||C|d"} << 0 << QStringList{"und"};
    // In the three rows with a file beside the media, the language field is empty and yet the
    // script is known. The script therefore does not hang on a language tag.
    QTest::newRow("GBK file beside")
        << "film-gbk.mp4" << QStringList{"subrip|||S|"} << 0 << QStringList{"und"};
    QTest::newRow("Big5 file beside")
        << "film-big5.mp4" << QStringList{"subrip|||T|"} << 0 << QStringList{"und"};
    QTest::newRow("UTF-16 file beside")
        << "film-utf16.mp4" << QStringList{"subrip|||S|"} << 0 << QStringList{"und"};
    QTest::newRow("none") << "h264-aac.mp4" << QStringList{} << -1 << QStringList{"und"};
}

void SubtitlesTest::tracksOfTheMedia() {
    QFETCH(QString, media);
    QFETCH(QStringList, subtitles);
    QFETCH(int, chosen);
    QFETCH(QStringList, audio);
    auto fmt = openMedia(fixture(media));
    QVERIFY(fmt);
    const std::vector<SubtitleTrack> list = listSubtitles(fmt.get(), utf8(fixture(media)));
    QStringList seen;
    for (const SubtitleTrack& t : list) {
        // A file's title is its name, shown as such; the row leaves it out.
        const QString title = t.streamIndex >= 0 ? fromUtf8(t.title) : QString();
        // The arg() that takes several strings fills in the places in one pass, so a title that
        // itself holds something like "%1" would not be filled in again. One string for each track
        // lets a mismatch show the whole row.
        seen << QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(fromUtf8(t.codec), fromUtf8(t.language), title,
                         QString(QChar(scriptLetter(t.script))), t.isDefault ? "d" : "");
        QVERIFY(!t.bitmap);
    }
    QCOMPARE(seen, subtitles);
    QCOMPARE(chooseSubtitle(list), chosen);
    QStringList languages;
    for (const AudioTrack& a : listAudioStreams(fmt.get()))
        languages << fromUtf8(a.language);
    QCOMPARE(languages, audio);
}

void SubtitlesTest::encodingFound_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("same");    // the same text in UTF-8
    QTest::addColumn<QString>("charset"); // what it is found to be

    QTest::newRow("UTF-8") << "zh-hans.utf8.srt"
                           << "zh-hans.utf8.srt"
                           << "UTF-8";
    // The expected text comes from the file without a mark, so the mark has to be gone from the
    // decoded text while the charset is still told as plain UTF-8.
    QTest::newRow("UTF-8 with a mark") << "zh-hans.utf8-bom.srt"
                                       << "zh-hans.utf8.srt"
                                       << "UTF-8";
    // GB18030 contains GBK, so a GBK file is read correctly under the wider name.
    QTest::newRow("GBK") << "zh-hans.gbk.srt"
                         << "zh-hans.utf8.srt"
                         << "GB18030";
    // CP950 is Microsoft's form of Big5, as CP932 further down is its form of Shift-JIS; the rows
    // expect these names and not the common ones.
    QTest::newRow("Big5") << "zh-hant.big5.srt"
                          << "zh-hant.utf8.srt"
                          << "CP950";
    QTest::newRow("UTF-16 LE with a mark") << "zh-hans.utf16le.srt"
                                           << "zh-hans.utf8.srt"
                                           << "UTF-16LE";
    QTest::newRow("UTF-16 BE with a mark") << "zh-hant.utf16be.srt"
                                           << "zh-hant.utf8.srt"
                                           << "UTF-16BE";
    QTest::newRow("Shift-JIS") << "ja.sjis.srt"
                               << "ja.utf8.srt"
                               << "CP932";
}

void SubtitlesTest::encodingFound() {
    QFETCH(QString, file);
    QFETCH(QString, same);
    QFETCH(QString, charset);
    const QByteArray bytes = readAll(fixture(file));
    const QByteArray expected = readAll(fixture(same));
    // Without this, two missing fixtures would both read as empty.
    QVERIFY(!bytes.isEmpty() && !expected.isEmpty());

    std::string text, found;
    QVERIFY(decodeSubtitleText(bytes.toStdString(), &text, &found));
    QCOMPARE(fromUtf8(found), charset);
    QCOMPARE(fromUtf8(text), QString::fromUtf8(expected));
    // The text many times over (its characters fall across the ends of the converter's windows,
    // the first of which ends at 1 KB: a two-byte character is put across it).
    if (charset != "UTF-8" && !charset.startsWith("UTF-16")) {
        // With 331 copies even a file of 4 bytes passes the 1024 that the scan below reads. UTF-16
        // stays out of this part because its byte order mark would be repeated in the middle of
        // the text, and because its characters cannot be walked by lead bytes.
        const QByteArray many = bytes.repeated(331);
        // The scan walks from the start, two bytes for a character whose first byte is 0x81 or
        // more and one otherwise. It cannot step back from the window's end instead, since the
        // second byte of a character may look just like a first one. It leaves in lead the last
        // two-byte character that starts at or before offset 1023.
        int lead = 0;
        for (int i = 0; i <= 1023;)
            if (static_cast<unsigned char>(many[i]) >= 0x81)
                lead = i, i += 2;
            else
                ++i;
        // Spaces in front push that character's first byte to offset 1023 and its second to 1024.
        // With lead at 1020, for instance, 3 spaces are needed, and with lead at 1023 none. A
        // space is the same single byte in each of the encodings tried here.
        const QByteArray shift(1023 - lead, ' ');
        QVERIFY(decodeSubtitleText((shift + many).toStdString(), &text, &found));
        QCOMPARE(fromUtf8(found), charset);
        // A plain == inside QVERIFY keeps hundreds of copies of the text out of the message when
        // they differ.
        QVERIFY(fromUtf8(text) ==
                QString::fromLatin1(shift) + QString::fromUtf8(expected).repeated(331));
    }

    // The file read whole: its eight lines, in order, at their times.
    SubtitleScript script;
    std::string error;
    QVERIFY2(readSubtitleFile(utf8(fixture(file)), &script, &error), error.c_str());
    QCOMPARE(fromUtf8(script.charset), charset);
    QCOMPARE(static_cast<int>(script.events.size()), 8);
    const QStringList lines = QString::fromUtf8(expected).split('\n');
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(script.events[i].startMs, 1000 * i + 500);
        QCOMPARE(script.events[i].durationMs, std::int64_t(500));
        const QString line = lines[4 * i + 2];
        // An event's text is an ASS line whose leading fields end in an empty effect. The two
        // commas are the end of those fields, so the comparison also shows that nothing was put in
        // front of the words.
        QVERIFY2(fromUtf8(script.events[i].text).endsWith(",," + line),
                 script.events[i].text.c_str());
    }
}

void SubtitlesTest::unreadableFileGivesReason_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // "-": no such file; "/": a folder
    QTest::addColumn<QString>("reason");

    // An empty reason in a row leaves the outcome open: the file may be read or refused, but it
    // has to end in one of the two properly and in time.
    QTest::newRow("missing") << "missing.srt" << QByteArray("-") << "找不到字幕文件：";
    QTest::newRow("a folder") << "folder.srt" << QByteArray("/") << "无法读取字幕文件：";
    QTest::newRow("empty") << "empty.srt" << QByteArray() << "不是可以读取的字幕文件：";
    QTest::newRow("plain text") << "notes.srt"
                                << QByteArray("This is a plain text file.\nNo times here.\n")
                                << "不是可以读取的字幕文件：";
    QTest::newRow("media under a subtitle's name")
        << "film.ass" << readAll(fixture("h264-aac.mp4")) << "";
    QTest::newRow("a cue cut off") << "cut.srt" << QByteArray("1\n00:00:01,000 --> ") << "";
    QTest::newRow("bytes of no encoding")
        << "noise.srt" << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n\xff\xfe\x80\x81\xff\n")
        << "";
    // The bounds: the encoding guessed from the start of 31 MB of noise, a file over 32 MB, a
    // file of more lines than a film has.
    QByteArray noise(31 * 1024 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same noise on each run. fillRange() writes whole 32-bit words, and 31
    // MB is a multiple of 4, so no byte is left unset.
    QRandomGenerator random(29);
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QTest::newRow("31 MB of noise") << "m.srt" << noise << "";
    // One byte over the bound, 33,554,433, is enough to be refused for its size; the noise above
    // stays 1 MB under it and so gets as far as the guessing.
    QTest::newRow("over 32 MB") << "large.srt" << QByteArray(32 * 1024 * 1024 + 1, '\n')
                                << "字幕文件过大：";
    QByteArray many;
    // Counting up to and including the bound makes exactly one cue too many.
    for (int i = 0; i <= static_cast<int>(kMaxSubtitleEvents); ++i)
        many += "1\n00:00:01,000 --> 00:00:02,000\n" + QByteArray::number(i) + "\n\n";
    QTest::newRow("more lines than a film has") << "many.srt" << many << "字幕文件中的字幕过多：";
}

void SubtitlesTest::unreadableFileGivesReason() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    if (bytes == "/")
        QVERIFY(QDir(dir.path()).mkdir(name));
    else if (bytes != "-")
        writeFile(path, bytes);

    SubtitleScript script;
    std::string error;
    // The clock covers only the first read. Ten seconds is a ceiling against a reader that hangs
    // or grows out of hand, and the figure printed is the one to watch.
    QElapsedTimer took;
    took.start();
    const bool read = readSubtitleFile(utf8(path), &script, &error);
    qInfo("%s: read in %lld ms", qPrintable(name), took.elapsed());
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
    if (reason.isEmpty() && read) {
        // Noise that reads as a cue is a cue: it must at least not be empty.
        QVERIFY(!script.events.empty());
        return;
    }
    // The file is read a second time into the same script and error, which shows that a refusal
    // repeats and leaves no events behind. A row with a reason whose file was read after all also
    // gets here, and fails on this line.
    QVERIFY(!readSubtitleFile(utf8(path), &script, &error));
    QVERIFY(script.events.empty());
    const QString why = fromUtf8(error);
    // Whatever the cause, the message has to speak of subtitles and end with the name of the file.
    QVERIFY2(why.contains(QStringLiteral("字幕")) && why.endsWith(name), error.c_str());
    if (!reason.isEmpty())
        QCOMPARE(why, reason + name);
}

void SubtitlesTest::tracksDecode_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("firstStartMs");
    QTest::addColumn<int>("firstDurationMs");
    QTest::addColumn<QString>("firstLine");

    // The ASS rows expect only two events, the first lasting a whole second; the other rows hold
    // the eight half-second cues. In tracks.mkv, stream 3 is the ASS track and stream 4 the SubRip
    // one.
    QTest::newRow("Matroska ASS") << "tracks.mkv#3" << 2 << 500 << 1000 << "今天天气很好";
    QTest::newRow("Matroska SubRip")
        << "tracks.mkv#4" << 8 << 500 << 500 << "今天天氣很好，我們去公園散步吧。";
    QTest::newRow("MP4 mov_text") << "movtext.mp4#2" << 8 << 500 << 500
                                  << "今天天气很好，我们去公园散步吧。";
    QTest::newRow("ASS file") << "zh-hans.ass" << 2 << 500 << 1000 << "今天天气很好";
    QTest::newRow("WebVTT file") << "zh-hans.vtt" << 8 << 500 << 500
                                 << "今天天气很好，我们去公园散步吧。";
}

void SubtitlesTest::tracksDecode() {
    QFETCH(QString, source);
    QFETCH(int, events);
    QFETCH(int, firstStartMs);
    QFETCH(int, firstDurationMs);
    QFETCH(QString, firstLine);
    SubtitleRenderer renderer;
    const std::vector<SubtitleEvent> got = load(renderer, source);
    QCOMPARE(static_cast<int>(got.size()), events);
    QCOMPARE(got[0].startMs, std::int64_t(firstStartMs));
    QCOMPARE(got[0].durationMs, std::int64_t(firstDurationMs));
    QVERIFY2(fromUtf8(got[0].text).endsWith(firstLine), got[0].text.c_str());
}

void SubtitlesTest::drawnWhereAndWhenDue_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("where"); // none, bottom (centred), top-left

    // The SubRip cues run from 0.5 to 1.0 s, 1.5 to 2.0 s and so on. That puts 0.25 before the
    // first and 1.25 in a gap, and 1.5 is the very start of the second, which already counts as
    // due.
    QTest::newRow("SubRip due") << "zh-hans.utf8.srt" << 0.75 << "bottom";
    QTest::newRow("SubRip before the first") << "zh-hans.utf8.srt" << 0.25 << "none";
    QTest::newRow("SubRip between two") << "zh-hans.utf8.srt" << 1.25 << "none";
    QTest::newRow("SubRip next one") << "zh-hans.utf8.srt" << 1.5 << "bottom";
    QTest::newRow("SubRip after the last") << "zh-hans.utf8.srt" << 20.0 << "none";
    QTest::newRow("GBK SubRip due") << "zh-hans.gbk.srt" << 0.75 << "bottom";
    // The first ASS line is due from 0.5 to 1.5 s, so 1.0 is in the middle of it and 1.75 is after
    // it. The placed line is the second one, on screen at 2.5.
    QTest::newRow("ASS bottom line") << "zh-hans.ass" << 1.0 << "bottom";
    QTest::newRow("ASS placed line") << "zh-hans.ass" << 2.5 << "top-left";
    QTest::newRow("ASS between") << "zh-hans.ass" << 1.75 << "none";
    QTest::newRow("Matroska ASS placed line") << "tracks.mkv#3" << 2.5 << "top-left";
    QTest::newRow("Matroska SubRip due") << "tracks.mkv#4" << 0.75 << "bottom";
    QTest::newRow("mov_text due") << "movtext.mp4#2" << 3.75 << "bottom";
    QTest::newRow("mov_text between") << "movtext.mp4#2" << 4.25 << "none";
}

void SubtitlesTest::drawnWhereAndWhenDue() {
    QFETCH(QString, source);
    QFETCH(double, seconds);
    QFETCH(QString, where);
    SubtitleRenderer renderer;
    QVERIFY(!load(renderer, source).empty());
    // An odd width: rows are padded, the padding is not the picture.
    Picture pic(641, 361);
    const bool drawn = renderer.blend(seconds, pic.data.data(), pic.width, pic.height, pic.stride);
    // With nothing due, blend() has to say so and also leave the picture alone down to the last
    // byte. Either one without the other would fail here.
    if (where == "none") {
        QVERIFY(!drawn);
        QVERIFY(pic.untouched());
        return;
    }
    QVERIFY(drawn);
    const QRect box = pic.bright();
    QVERIFY(!box.isNull());
    // For 641x361 this asks that the text starts below row 270 and that its middle lies within 64
    // pixels of column 320. A placed line has to end above row 120 and left of column 320, and to
    // start left of column 106.
    if (where == "bottom") {
        QVERIFY2(box.top() > pic.height * 3 / 4, qPrintable(QString::number(box.top())));
        QVERIFY(std::abs(box.center().x() - pic.width / 2) < pic.width / 10);
    } else {
        QVERIFY(box.bottom() < pic.height / 3);
        QVERIFY(box.right() < pic.width / 2);
        QVERIFY(box.left() < pic.width / 6);
    }
    // The last byte of a row, at offset 1923, is padding only because 641 * 3 is odd. At a width
    // of 640 it would belong to a pixel, so the width above cannot be changed freely.
    for (int y = 0; y < pic.height; ++y) // the row padding stays as it was
        QCOMPARE(pic.data[static_cast<std::size_t>(y) * pic.stride + pic.stride - 1], 0x30);
}

void SubtitlesTest::plainTextFollowsPictureHeight() {
    SubtitleRenderer renderer;
    QVERIFY(!load(renderer, "zh-hans.utf8.srt").empty());
    // Both sizes have the same shape and 810 / 270 is 3, so the text should be about three times
    // as high. The range from 2.6 to 3.4 leaves room for rounding to whole pixels in the small
    // picture. One renderer draws both, so what it laid out for the first size must not be used
    // again for the second.
    Picture small(480, 270), large(1440, 810);
    QVERIFY(renderer.blend(0.75, small.data.data(), small.width, small.height, small.stride));
    QVERIFY(renderer.blend(0.75, large.data.data(), large.width, large.height, large.stride));
    const double ratio = static_cast<double>(large.bright().height()) / small.bright().height();
    QVERIFY2(ratio > 2.6 && ratio < 3.4, qPrintable(QString::number(ratio)));
    // Readable: the letters stand a few percent of the picture high.
    QVERIFY(large.bright().height() > large.height / 30);
}

void SubtitlesTest::picturesScaledToThePicture() {
    // A DVD subtitle made by FFmpeg's encoder: a white bar at (100, 450), 200x40, on a 720x576
    // canvas, shown from 2 s for 1 s.
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    QVERIFY(enc);
    CodecPtr ectx(avcodec_alloc_context3(enc));
    ectx->width = 720;
    ectx->height = 576;
    // Times are in milliseconds from here on: the display time of 1000 below, the packet's pts of
    // 2000 and the time base handed to the decoder all follow this.
    ectx->time_base = {1, 1000};
    QVERIFY(avcodec_open2(ectx.get(), enc, nullptr) >= 0);

    AVSubtitle sub{};
    sub.format = 0;
    sub.end_display_time = 1000;
    sub.num_rects = 1;
    // The rectangles, pixels and palette must come from FFmpeg's own allocator, because
    // avsubtitle_free() gives them back with av_free().
    sub.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
    AVSubtitleRect* r = sub.rects[0] =
        static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    r->type = SUBTITLE_BITMAP;
    r->x = 100;
    r->y = 450;
    r->w = 200;
    r->h = 40;
    r->nb_colors = 4;
    r->linesize[0] = r->w;
    r->data[0] = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(r->w) * r->h));
    // Each pixel holds the number 1, which the palette below makes opaque white (0xFFFFFFFF, alpha
    // first). Entry 0 is fully transparent.
    std::memset(r->data[0], 1, static_cast<std::size_t>(r->w) * r->h);
    r->data[1] = static_cast<std::uint8_t*>(av_mallocz(4 * 256));
    const std::uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
    std::memcpy(r->data[1], palette, sizeof palette);
    std::vector<std::uint8_t> buf(1 << 20);
    const int size =
        avcodec_encode_subtitle(ectx.get(), buf.data(), static_cast<int>(buf.size()), &sub);
    // The rectangles are freed before the size is checked, since a failing QVERIFY leaves the
    // function at once and would leak them.
    avsubtitle_free(&sub);
    QVERIFY(size > 0);

    ParametersPtr par(avcodec_parameters_alloc());
    // This copies the encoder's extradata along with the picture size, so the decoder gets what it
    // would otherwise read from a container's header.
    QVERIFY(avcodec_parameters_from_context(par.get(), ectx.get()) >= 0);
    SubtitleDecoder decoder;
    QVERIFY(decoder.open(par.get(), {1, 1000}, 0.0));
    QVERIFY(decoder.bitmap());
    PacketPtr pkt(av_packet_alloc());
    QVERIFY(av_new_packet(pkt.get(), size) == 0);
    std::memcpy(pkt->data, buf.data(), static_cast<std::size_t>(size));
    pkt->pts = pkt->dts = 2000;
    std::vector<SubtitleEvent> events;
    decoder.decode(pkt.get(), &events);
    QCOMPARE(static_cast<int>(events.size()), 1);
    QCOMPARE(events[0].startMs, std::int64_t(2000));
    // DVD subtitles count their end in steps of 1024/90000 s.
    QVERIFY(std::abs(events[0].durationMs - 1000) <= 12);

    SubtitleRenderer renderer;
    renderer.setBitmapTrack(decoder.canvasWidth(), decoder.canvasHeight(), 720, 576);
    renderer.addEvents(events);
    // The picture is due from 2 to 3 s; one moment lies before it and the other after it.
    for (double t : {1.5, 3.5}) {
        Picture pic(1280, 720);
        QVERIFY(!renderer.blend(t, pic.data.data(), pic.width, pic.height, pic.stride));
        QVERIFY(pic.untouched());
    }
    for (int round = 0; round < 2; ++round) { // the second time from the scaled copy
        Picture pic(1280, 720);
        QVERIFY(renderer.blend(2.5, pic.data.data(), pic.width, pic.height, pic.stride));
        const QRect box = pic.bright();
        // Across, the canvas is scaled by 1280 / 720, so 100 becomes 178 and 300 becomes 533;
        // down, by 720 / 576, so 450 becomes 562.5 and 490 becomes 612.5. The two factors differ,
        // as the canvas is stretched over the whole picture. The 3 pixels of slack cover rounding
        // and soft edges.
        const QRect want(QPoint(178, 563), QPoint(533, 612)); // 100..300 x 450..490, scaled
        QVERIFY2(std::abs(box.left() - want.left()) <= 3 &&
                     std::abs(box.right() - want.right()) <= 3 &&
                     std::abs(box.top() - want.top()) <= 3 &&
                     std::abs(box.bottom() - want.bottom()) <= 3,
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(box.x())
                                .arg(box.y())
                                .arg(box.width())
                                .arg(box.height())));
    }
    // After a jump the pictures of before are gone until the reader brings them again.
    renderer.jumped();
    // The same moment was drawn twice just above, so a refusal now can only come from the jump.
    Picture pic(1280, 720);
    QVERIFY(!renderer.blend(2.5, pic.data.data(), pic.width, pic.height, pic.stride));
}

// A picture that stays on screen is drawn again only when look() says its lines changed: each
// step looks at a moment (and size) after the one before and finds lines or none, changed or
// not; draw() then draws what the look found, and nothing after a look with none.
void SubtitlesTest::lookTellsWhatChanged() {
    QTemporaryDir dir;
    const QString srt = dir.filePath("two.srt");
    writeFile(srt, "1\n00:00:00,500 --> 00:00:01,000\n短\n\n"
                   "2\n00:00:01,000 --> 00:00:01,600\n这一行长得多的字幕文字\n");
    SubtitleScript script;
    std::string error;
    QVERIFY2(readSubtitleFile(utf8(srt), &script, &error), error.c_str());

    // A picture event: a white bar, 0-1 s and then another one 1-2 s, on a 720x576 canvas.
    auto bar = [](std::int64_t start, int x) {
        SubtitleEvent e;
        e.startMs = start;
        e.durationMs = 1000;
        e.canvasWidth = 720;
        e.canvasHeight = 576;
        SubtitleRect r;
        r.x = x;
        r.y = 450;
        r.w = 200;
        r.h = 40;
        // Four bytes for each pixel, 32,000 in all; 0xFF throughout makes them opaque white, which
        // bright() can find.
        r.rgba.assign(static_cast<std::size_t>(r.w) * r.h * 4, 0xFF);
        e.rects.push_back(std::move(r));
        return e;
    };
    struct Step {
        const char* what;
        double seconds;
        int width;
        bool lines;
        bool changed;
    };
    // The cues run from 0.5 to 1.0 s and from 1.0 to 1.6 s with no gap between them, so the step
    // to 1.2 goes from one line to the other without an empty look. At 1.4 only the size differs,
    // and at 1.7 the change is that the line has gone.
    const Step text[] = {
        {"nothing due at first", 0.2, 640, false, false},
        {"the first line comes", 0.6, 640, true, true},
        {"the same line", 0.9, 640, true, false},
        {"another line straight after", 1.2, 640, true, true},
        {"that line again", 1.3, 640, true, false},
        {"another size", 1.4, 320, true, true},
        {"the line goes", 1.7, 320, false, true},
        {"still none", 1.9, 320, false, false},
    };
    // The first bar starts at 0, so a moment before it has to be negative. The second ends at 2 s.
    const Step pictures[] = {
        {"nothing due at first", -0.5, 640, false, false},
        {"the first picture comes", 0.3, 640, true, true},
        {"the same picture", 0.8, 640, true, false},
        {"another one straight after", 1.2, 640, true, true},
        {"that one again", 1.5, 640, true, false},
        {"it ends", 2.3, 640, false, true},
    };
    for (const bool bitmaps : {false, true}) {
        SubtitleRenderer renderer;
        const auto setTrack = [&] {
            if (bitmaps) {
                renderer.setBitmapTrack(720, 576, 720, 576);
                renderer.addEvents({bar(0, 100), bar(1000, 300)});
            } else {
                renderer.setTextTrack(script.header, script.authoredStyles, 320, 240);
                renderer.addEvents(script.events);
            }
        };
        setTrack();
        // A null QRect has its right edge at -1, so the first line drawn only has to reach beyond
        // column 19.
        QRect before;
        // The two arrays differ in length and so in type; copying them into vectors gives both
        // arms of the ?: one type to loop over.
        for (const Step& step : bitmaps
                                    ? std::vector<Step>(std::begin(pictures), std::end(pictures))
                                    : std::vector<Step>(std::begin(text), std::end(text))) {
            const QString where = QString("%1: %2").arg(bitmaps ? "pictures" : "text", step.what);
            Picture pic(step.width, step.width * 9 / 16);
            // look() comes first and draw() takes no time of its own, so it depends on the look
            // just before it. Both are given the same width and height.
            const auto look = renderer.look(step.seconds, pic.width, pic.height);
            QVERIFY2(look.lines == step.lines, qPrintable(where));
            QVERIFY2(look.changed == step.changed, qPrintable(where));
            QVERIFY2(renderer.draw(pic.data.data(), pic.width, pic.height, pic.stride) ==
                         step.lines,
                     qPrintable(where));
            QVERIFY2(pic.untouched() != step.lines, qPrintable(where));
            // What a change brings is drawn: the longer line, the bar further right.
            if (step.lines && step.changed && pic.width == 640) {
                // In a picture 640 wide the first bar ends near column 267 and the second near
                // 444, far more than the 20 asked for. The step at width 320 is left out because
                // its columns cannot be compared with those of 640.
                QVERIFY2(pic.bright().right() > before.right() + 20, qPrintable(where));
                before = pic.bright();
            }
        }
        // A track set anew counts as a change, even for the same lines.
        setTrack();
        // 1.5 s falls within the second cue and within the second bar, so one moment serves both
        // kinds of track.
        Picture pic(640, 360);
        QVERIFY(renderer.look(1.5, pic.width, pic.height).changed);
        QVERIFY(!renderer.look(1.5, pic.width, pic.height).changed);
    }
}

// A text track looked at a first moment and then a second draws at the second what a renderer
// new to it draws there: lines that change in time (moving, fading, transformed, karaoke) are
// laid out again and tell a change; still ones tell none; lines begun long before are found.
void SubtitlesTest::linesDrawnAsAtTheirMoment_data() {
    QTest::addColumn<QStringList>("events"); // "start ms,end ms,text"
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    QTest::addColumn<bool>("changed");
    QTest::newRow("still line") << QStringList{"0,4000,一行字幕 still"} << 1.0 << 2.0 << false;
    QTest::newRow("moving") << QStringList{"0,4000,{\\move(20,40,300,200)}移动 moving"} << 1.0
                            << 2.0 << true;
    // The fade takes 3 s, so the line is a third visible at 1 s and two thirds at 2 s.
    QTest::newRow("fading in") << QStringList{"0,4000,{\\fad(3000,0)}淡入 fading"} << 1.0 << 2.0
                               << true;
    // The widening runs over the line's whole 4 s; the two looks fall a quarter and half of the
    // way through.
    QTest::newRow("transformed") << QStringList{"0,4000,{\\t(0,4000,\\fscx300)}变形 wide"} << 1.0
                                 << 2.0 << true;
    // \k counts in hundredths of a second, so each syllable takes 1 s: 0.5 lies in the first and
    // 2.5 in the third.
    QTest::newRow("karaoke") << QStringList{"0,4000,{\\k100}卡{\\k100}拉{\\k100}OK"} << 0.5 << 2.5
                             << true;
    // The long line is still due at 599 s, but the line begun last before that moment ended at
    // 500.1 s. A search that stopped at the latest start would miss the long one.
    QTest::newRow("a line begun long before, and short ones since")
        << QStringList{"0,600000,{\\an8}很长 long", "1000,1100,短 a", "500000,500100,短 b"} << 599.0
        << 599.5 << false;
    QTest::newRow("a line comes beside a still one")
        << QStringList{"0,4000,一行字幕 still", "1500,4000,{\\an8}第二行 next"} << 1.0 << 2.0
        << true;
}

void SubtitlesTest::linesDrawnAsAtTheirMoment() {
    QFETCH(QStringList, events);
    QFETCH(double, first);
    QFETCH(double, second);
    QFETCH(bool, changed);
    SubtitleScript script;
    std::string error;
    // Only the header of this file is used, for its styles; its own events are left aside.
    QVERIFY2(readSubtitleFile(utf8(fixture("zh-hans.ass")), &script, &error), error.c_str());
    std::vector<SubtitleEvent> lines;
    for (const QString& e : events) {
        SubtitleEvent line;
        line.startMs = e.section(',', 0, 0).toLongLong();
        line.durationMs = e.section(',', 1, 1).toLongLong() - line.startMs;
        // The layer, style, name, three margins and effect go in front of the text, as in a
        // script's Dialogue line without its times. section() from field 2 takes all the rest of
        // the row, so the commas inside \move(20,40,300,200) survive.
        line.text = utf8("0,Default,,0,0,0,," + e.section(',', 2));
        lines.push_back(line);
    }
    auto drawn = [&](SubtitleRenderer& renderer, double at) {
        Picture pic(640, 360);
        renderer.blend(at, pic.data.data(), pic.width, pic.height, pic.stride);
        return pic.data;
    };
    SubtitleRenderer looked, fresh;
    for (SubtitleRenderer* r : {&looked, &fresh}) {
        r->setTextTrack(script.header, true, 384, 288);
        r->addEvents(lines);
    }
    // Drawing at the first moment gives the renderer something to hold on to. The look that
    // follows finds the same moment again, so what the next look reports is the change from first
    // to second only.
    const std::vector<std::uint8_t> before = drawn(looked, first);
    QVERIFY(looked.look(first, 640, 360).lines);
    const SubtitleRenderer::Look look = looked.look(second, 640, 360);
    QVERIFY(look.lines);
    QCOMPARE(look.changed, changed);
    Picture pic(640, 360);
    QVERIFY(looked.draw(pic.data.data(), pic.width, pic.height, pic.stride));
    // The other renderer has never seen the first moment, so equal bytes show that nothing of it
    // lingered in this one.
    QVERIFY(pic.data == drawn(fresh, second));
    // The pictures have to differ exactly when a change was told: a change not told would leave an
    // old picture on screen, and one told for nothing would cost a drawing.
    QCOMPARE(pic.data != before, changed);
}

void SubtitlesTest::hostileMomentBounded_data() {
    QTest::addColumn<QString>("source"); // a file, or "media#stream" for a picture track
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("dropped"); // lines are dropped, and told once

    QTest::newRow("449 KB SAMI named .srt") << "sami-named.srt" << 1.0 << true;
    QTest::newRow("10 MB one-line WebVTT") << "one-line.vtt" << 1.0 << false;
    QTest::newRow("592-byte ASS with \\fscx100000") << "huge-scale.ass" << 1.0 << false;
    QTest::newRow("ASS with \\fscx1e5 and \\fs+10 24 times")
        << "huge-scale-spelt.ass" << 1.0 << false;
    QTest::newRow("ASS drawing 11,000 units in a script 7 wide")
        << "huge-drawing.ass" << 1.0 << false;
    QTest::newRow("100,000 ASS lines at once") << "many-at-once.ass" << 1.0 << true;
    QTest::newRow("PGS 16000x16000 in Matroska") << "pgs-16000.mkv#1" << 1.0 << false;
}

// One moment of a hostile subtitle beside a 1080p film: its draw takes bounded time and memory
// (generous bounds, for a busy 2-core machine; the real figures are printed).
void SubtitlesTest::hostileMomentBounded() {
    QFETCH(QString, source);
    QFETCH(double, seconds);
    QFETCH(bool, dropped);
    const QString dir = QStringLiteral(ORLUNE_HOSTILE_SUBTITLES "/");
    // The peak is reset before the base is taken and before the file is read, so the growth
    // measured covers reading, decoding and drawing together.
    resetPeak();
    const double before = residentMiB();
    SubtitleRenderer renderer;
    const int hash = source.indexOf('#');
    if (hash < 0) {
        SubtitleScript script;
        std::string error;
        QVERIFY2(readSubtitleFile(utf8(dir + source), &script, &error), error.c_str());
        renderer.setTextTrack(script.header, script.authoredStyles, 1920, 1080);
        renderer.addEvents(script.events);
    } else {
        auto fmt = openMedia(dir + source.left(hash));
        QVERIFY(fmt);
        const AVStream* st = fmt->streams[source.mid(hash + 1).toInt()];
        SubtitleDecoder decoder;
        QVERIFY(decoder.open(st->codecpar, st->time_base, 0.0));
        decoder.setVideoSize(320, 240);
        renderer.setBitmapTrack(decoder.canvasWidth(), decoder.canvasHeight(), 320, 240);
        PacketPtr pkt(av_packet_alloc());
        while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
            // The vector is made anew for each packet because its contents are moved into the
            // renderer at the end of the turn.
            std::vector<SubtitleEvent> events;
            if (pkt->stream_index == st->index)
                decoder.decode(pkt.get(), &events);
            renderer.addEvents(std::move(events));
            av_packet_unref(pkt.get());
        }
    }
    Picture pic(1920, 1080);
    // Only the drawing is timed; reading the file has no limit in this test.
    QElapsedTimer took;
    took.start();
    const bool drawn = renderer.blend(seconds, pic.data.data(), pic.width, pic.height, pic.stride);
    const qint64 ms = took.elapsed();
    const double grew = peakMiB() - before;
    qInfo("%s: draw %lld ms, peak memory +%.0f MiB, drawn %d", qPrintable(source), ms, grew,
          int(drawn));
    QVERIFY(drawn); // bounded, not refused
    QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
    // A negative figure means that memory could not be measured, and then only the time is
    // checked. The picture itself accounts for about 6 MiB of the growth.
    if (before >= 0)
        QVERIFY2(grew < 600, qPrintable(QString::number(grew)));
    QCOMPARE(renderer.takeDroppedNote(), dropped);
    QVERIFY(!renderer.takeDroppedNote()); // told once
    // The next moment, 40 ms on (one picture at 25 a second), has to draw as well and must not
    // bring the note back.
    QVERIFY(renderer.blend(seconds + 0.04, pic.data.data(), pic.width, pic.height, pic.stride));
    QVERIFY(!renderer.takeDroppedNote());
}

// A track of the media brings events one packet after another: those beyond the bound are
// dropped, and told once.
void SubtitlesTest::trackBeyondItsBoundTold() {
    SubtitleRenderer renderer;
    renderer.setTextTrack("", false, 320, 240);
    // One event more than the bound, each 10 ms long and starting where the one before it ends, so
    // that a given moment has just one line due.
    std::vector<SubtitleEvent> events(SubtitleRenderer::kMaxEvents + 1);
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].startMs = static_cast<std::int64_t>(i) * 10;
        events[i].durationMs = 10;
        events[i].text = "0,Default,,0,0,0,,line";
    }
    renderer.addEvents(events);
    QVERIFY(renderer.takeDroppedNote());
    QVERIFY(!renderer.takeDroppedNote());
    Picture pic(320, 180);
    // The first event is drawn in the middle of its 10 ms and the last one, looked for in the
    // middle of its own, is not. What goes over the bound is therefore cut from the end, and the
    // lines already there stay.
    QVERIFY(renderer.blend(0.005, pic.data.data(), pic.width, pic.height, pic.stride));
    const double last = (events.size() - 1) * 0.01 + 0.005;
    QVERIFY(!renderer.blend(last, pic.data.data(), pic.width, pic.height, pic.stride));
    // A track set anew starts its count, and its note, afresh.
    renderer.setTextTrack("", false, 320, 240);
    QVERIFY(!renderer.takeDroppedNote());
}

// Renderers with their fonts set up are lent on: one after another, those with the system's fonts
// and those of one file with fonts of its own (Matroska attachments) set no fonts up again; a
// file with other fonts, and a script with fonts written into it, get fonts of their own. Each
// draws its line.
void SubtitlesTest::fontsLentByWhoseTheyAre() {
    // A container carrying a font (its bytes do not matter: libass passes over what it cannot
    // read, and the system's fonts draw the line).
    struct ContextFreer {
        // This context is only allocated, never opened on a file, so it is freed with
        // avformat_free_context() and not closed as FormatDeleter does. Freeing it also releases
        // the streams and their extradata.
        void operator()(AVFormatContext* p) const { avformat_free_context(p); }
    };
    std::unique_ptr<AVFormatContext, ContextFreer> fmt(avformat_alloc_context());
    QVERIFY(fmt);
    AVStream* st = avformat_new_stream(fmt.get(), nullptr);
    QVERIFY(st);
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    // FFmpeg expects padding after extradata that extradata_size does not count, and frees the
    // block itself, so it has to come from av_mallocz().
    st->codecpar->extradata =
        static_cast<std::uint8_t*>(av_mallocz(64 + AV_INPUT_BUFFER_PADDING_SIZE));
    st->codecpar->extradata_size = 64;
    // No MIME type is set here, so only the ending of this name can tell that the attachment is a
    // font.
    av_dict_set(&st->metadata, "filename", "Title.ttf", 0);

    const std::string plain =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,sans-serif,20,&H00FFFFFF,&H00FFFFFF,&H00101010,&H80000000,0,0,0,0,100,"
        "100,0,0,1,1.3,0.5,2,16,16,14,1\n\n";
    // The same script with one font written into a [Fonts] section; the styles stay as they are,
    // so both scripts draw the line alike.
    const std::string withFonts = plain + "[Fonts]\nfontname: Title_0.ttf\n!!!!!!!!\n\n";
    SubtitleEvent line;
    line.startMs = 1000;
    line.durationMs = 1000;
    line.text = "0,Default,,0,0,0,,我们明天再说这个问题。";

    // media: "" none, else the key its fonts go under; header: the script's.
    auto draws = [&](const char* media, const std::string& header) {
        // The attached fonts go in before the track is set, and the fonts are prepared before the
        // events arrive. The renderer is destroyed on return, which is what makes its fonts free
        // to be lent to the next call.
        SubtitleRenderer renderer;
        if (*media)
            renderer.addAttachedFonts(fmt.get(), media);
        renderer.setTextTrack(header, true, 384, 288);
        renderer.prepareFonts();
        renderer.addEvents({line});
        Picture pic(640, 360);
        return renderer.blend(1.5, pic.data.data(), pic.width, pic.height, pic.stride) &&
               !pic.bright().isNull();
    };
    QVERIFY(draws("", plain));
    // Earlier tests may already have set up the system's fonts, so the count is read after a first
    // drawing and the rest is measured from there.
    const long first = SubtitleRenderer::fontSetUps();
    QVERIFY(draws("", plain));
    QCOMPARE(SubtitleRenderer::fontSetUps(), first);
    QVERIFY(draws("film.mkv", plain));
    QCOMPARE(SubtitleRenderer::fontSetUps(), first + 1);
    QVERIFY(draws("film.mkv", plain));
    QCOMPARE(SubtitleRenderer::fontSetUps(), first + 1);
    // The container and its bytes are the same as before; only the key differs. Fonts are thus
    // matched by the key, not by what they contain.
    QVERIFY(draws("other.mkv", plain));
    QCOMPARE(SubtitleRenderer::fontSetUps(), first + 2);
    QVERIFY(draws("", withFonts));
    QCOMPARE(SubtitleRenderer::fontSetUps(), first + 3);
    // The script is the same as in the call before and the count still rises: fonts written into a
    // script are set up each time and not lent on.
    QVERIFY(draws("", withFonts));
    QCOMPARE(SubtitleRenderer::fontSetUps(), first + 4);
    // After the other sets have come and gone, the system's fonts are still there to be lent, so a
    // newer set does not push them out.
    QVERIFY(draws("", plain));
    QCOMPARE(SubtitleRenderer::fontSetUps(), first + 4);
}

// The fonts a container carries are taken while they fit in the bound, in the container's
// order; a font beyond it and an attachment that is no font are left out, the font counted.
void SubtitlesTest::attachedFontsWithinTheirBound() {
    struct ContextFreer {
        void operator()(AVFormatContext* p) const { avformat_free_context(p); }
    };
    std::unique_ptr<AVFormatContext, ContextFreer> fmt(avformat_alloc_context());
    QVERIFY(fmt);
    // name, MIME type, bytes (the large one is never written or read: it is not copied)
    const std::tuple<const char*, const char*, std::size_t> attached[] = {
        {"Title.ttf", "", 64},
        {"notes.txt", "text/plain", 64},
        {"Huge.otf", "application/vnd.ms-opentype", AttachedFonts::kMaxBytes},
        {"Small", "application/x-truetype-font", 128},
    };
    for (const auto& [name, mime, bytes] : attached) {
        AVStream* st = avformat_new_stream(fmt.get(), nullptr);
        QVERIFY(st);
        st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
        const std::size_t size = bytes + AV_INPUT_BUFFER_PADDING_SIZE;
        // av_malloc() leaves the large block untouched, so on systems that hand out memory on
        // first use it takes hardly any.
        st->codecpar->extradata = static_cast<std::uint8_t*>(
            bytes < 1024 ? av_mallocz(size) : av_malloc(size)); // left unwritten
        QVERIFY(st->codecpar->extradata);
        st->codecpar->extradata_size = static_cast<int>(bytes);
        av_dict_set(&st->metadata, "filename", name, 0);
        if (*mime)
            av_dict_set(&st->metadata, "mimetype", mime, 0);
    }
    const auto fonts = takeAttachedFonts(fmt.get(), "film.mkv");
    QVERIFY(fonts && fonts->library);
    // The two taken are Title.ttf and Small, 64 + 128 = 192 bytes. notes.txt appears in neither
    // count, since it is no font.
    QCOMPARE(fonts->taken, 2);
    QCOMPARE(fonts->bytes, std::size_t(64 + 128));
    QCOMPARE(fonts->leftOut, 1);
}

namespace {

// Reads the whole media from its start, handing every packet to the subtitles as the engine's
// reader would.
void feedAll(Subtitles& subtitles, AVFormatContext* fmt) {
    // With stream -1 the time is in FFmpeg's common unit, and the backward flag allows a landing
    // at or before 0. The subtitles are told of the jump after the seek and before the first
    // packet; told later, they would drop what they had just been fed.
    av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    subtitles.jumped();
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // Packets of the film's other streams are handed over as well, so feed() has to pick out
        // those of the chosen track.
        subtitles.feed(pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

// Where the subtitles draw at `seconds`: none, bottom or top-left.
QString drawnAt(Subtitles& subtitles, double seconds) {
    Picture pic(640, 360);
    // A picture that was written to although blend() said no gets a text of its own, so the
    // failing comparison shows which of the two went wrong.
    if (!subtitles.blend(seconds, pic.data.data(), pic.width, pic.height, pic.stride))
        return pic.untouched() ? "none" : "touched, said none";
    const QRect box = pic.bright();
    if (box.isNull())
        return "no text";
    // At 640x360 this is below row 270; top-left means ending above row 120 and left of column
    // 320.
    if (box.top() > pic.height * 3 / 4)
        return "bottom";
    if (box.bottom() < pic.height / 3 && box.right() < pic.width / 2)
        return "top-left";
    return "elsewhere";
}

} // namespace

void SubtitlesTest::theMediasTracksAsChosen() {
    const QString path = fixture("tracks.mkv");
    auto fmt = openMedia(path);
    QVERIFY(fmt);
    Subtitles subtitles;
    std::string error;
    QVERIFY(subtitles.open(fmt.get(), utf8(path), 320, 240, 0.0, &error));
    // select() and current() count in this list, while wantedStream() gives the media's stream
    // number: places 0 and 1 are streams 3 and 4.
    QCOMPARE(subtitles.tracks().size(), std::size_t(2));
    QCOMPARE(subtitles.current(), 0); // Simplified ASS before the Traditional default
    QCOMPARE(subtitles.wantedStream(), 3);
    QCOMPARE(drawnAt(subtitles, 2.5), QString("none")); // nothing read yet
    feedAll(subtitles, fmt.get());
    QCOMPARE(drawnAt(subtitles, 2.5), QString("top-left"));
    QCOMPARE(drawnAt(subtitles, 1.0), QString("bottom"));

    QVERIFY(subtitles.select(1, &error));
    QCOMPARE(subtitles.wantedStream(), 4);
    QCOMPARE(drawnAt(subtitles, 2.5), QString("none")); // the ASS lines are gone
    feedAll(subtitles, fmt.get());
    QCOMPARE(drawnAt(subtitles, 2.75), QString("bottom"));
    feedAll(subtitles, fmt.get()); // read again after a jump: each line drawn once
    // One renderer has been fed the track twice and the other only once. Equal bytes show that the
    // repeated lines were neither stacked nor drawn over themselves, which would thicken their
    // soft edges.
    Picture once(640, 360), twice(640, 360);
    QVERIFY(subtitles.blend(2.75, twice.data.data(), 640, 360, twice.stride));
    Subtitles fresh;
    // Both objects read through the same media context. That works because feedAll() seeks back to
    // the start each time and the two are never fed in turns.
    QVERIFY(fresh.open(fmt.get(), utf8(path), 320, 240, 0.0));
    QVERIFY(fresh.select(1));
    feedAll(fresh, fmt.get());
    QVERIFY(fresh.blend(2.75, once.data.data(), 640, 360, once.stride));
    QVERIFY(once.data == twice.data);

    // Hiding leaves the choice and its lines in place. Showing them again before select(-1) makes
    // sure that the last "none" comes from the choice and not from being hidden.
    subtitles.setVisible(false);
    QCOMPARE(drawnAt(subtitles, 2.75), QString("none"));
    subtitles.setVisible(true);
    QVERIFY(subtitles.select(-1));
    QCOMPARE(subtitles.current(), -1);
    QCOMPARE(subtitles.wantedStream(), -1);
    QCOMPARE(drawnAt(subtitles, 2.75), QString("none"));
}

// A picture track of the media (PGS, its 16000x16000 picture covering the canvas from 0 to 2 s)
// read as the engine's reader would: drawn, and drawn again when chosen anew from the pictures
// it kept, without reading them again; after a jump, only once they are read again.
void SubtitlesTest::pictureTrackShownAgainFromItsLatest() {
    const QString path = QStringLiteral(ORLUNE_HOSTILE_SUBTITLES "/pgs-16000.mkv");
    auto fmt = openMedia(path);
    QVERIFY(fmt);
    Subtitles subtitles;
    QVERIFY(subtitles.open(fmt.get(), utf8(path), 320, 240, 0.0));
    QCOMPARE(subtitles.wantedStream(), 1);
    // Covered means that the white box is exactly the whole 320x240 picture, so a bar or a shifted
    // edge does not pass.
    auto covered = [&] {
        Picture pic(320, 240);
        return subtitles.blend(1.0, pic.data.data(), pic.width, pic.height, pic.stride) &&
               pic.bright() == QRect(0, 0, pic.width, pic.height);
    };
    feedAll(subtitles, fmt.get());
    QVERIFY(covered());
    QVERIFY(subtitles.select(-1));
    QVERIFY(!covered());
    // No packet is fed between the two selections, so what is drawn now can only be what was kept
    // from before.
    QVERIFY(subtitles.select(0));
    QVERIFY(covered());
    subtitles.jumped();
    QVERIFY(!covered());
    feedAll(subtitles, fmt.get());
    QVERIFY(covered());
}

void SubtitlesTest::filesBesideAndAdded() {
    const QString path = fixture("film-gbk.mp4");
    auto fmt = openMedia(path);
    QVERIFY(fmt);
    Subtitles subtitles;
    QVERIFY(subtitles.open(fmt.get(), utf8(path), 320, 240, 0.0));
    QCOMPARE(subtitles.current(), 0);
    // For a file no stream of the media has to be read, hence -1. The lines are drawn right after
    // open(), with no feedAll() before it.
    QCOMPARE(subtitles.wantedStream(), -1); // read whole when chosen
    QCOMPARE(drawnAt(subtitles, 0.75), QString("bottom"));
    QCOMPARE(drawnAt(subtitles, 0.25), QString("none"));

    // A file that cannot be read leaves the list and the subtitle shown as they were.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath("broken.srt"), "no subtitle here");
    std::string error;
    // The reason names the file without its folder, and the list still has one entry.
    QVERIFY(!subtitles.addFile(utf8(dir.filePath("broken.srt")), &error));
    QCOMPARE(fromUtf8(error), QStringLiteral("不是可以读取的字幕文件：broken.srt"));
    QCOMPARE(subtitles.tracks().size(), std::size_t(1));
    QCOMPARE(drawnAt(subtitles, 0.75), QString("bottom"));
#if defined(Q_OS_UNIX)
    // A FIFO (dropped on the window) is never opened: a writer might never come.
    const QString fifo = dir.filePath("fifo.srt");
    // Opening a FIFO for reading blocks until somebody writes to it, so a reader that tried would
    // hang the test here.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!subtitles.addFile(utf8(fifo), &error));
    QCOMPARE(fromUtf8(error), QStringLiteral("不是字幕文件（不是普通文件）：fifo.srt"));
    QCOMPARE(subtitles.tracks().size(), std::size_t(1));
#endif

    QVERIFY(subtitles.addFile(utf8(fixture("zh-hans.ass")), &error));
    // The second call succeeds and the list stays at two: a file already listed is chosen again
    // and not added twice.
    QVERIFY(subtitles.addFile(utf8(fixture("zh-hans.ass")), &error)); // once in the list
    QCOMPARE(subtitles.tracks().size(), std::size_t(2));
    // Adding a file also chooses it, in place of the one that was shown until now.
    QCOMPARE(subtitles.current(), 1);
    QCOMPARE(subtitles.tracks()[1].script, ChineseScript::Simplified);
    QCOMPARE(drawnAt(subtitles, 2.5), QString("top-left"));
}

void SubtitlesTest::unreadableChoiceGivesWayToTheNext() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath("film.mkv"), "");
    static const char noise[] = "\x00\x01\x02 not a subtitle";
    // The length is given explicitly because the first byte is zero: taken as a plain C string,
    // the noise would be empty. The 1 taken off is the literal's closing zero.
    writeFile(dir.filePath("film.chs.srt"), QByteArray(noise, sizeof noise - 1));
    writeFile(dir.filePath("film.en.srt"), kEnglishSrt);
    Subtitles subtitles;
    std::string error;
    // With no media context only the files beside the path count. The result is false although a
    // subtitle ends up chosen: it says that the preferred file failed, and the error names that
    // one.
    QVERIFY(!subtitles.open(nullptr, utf8(dir.filePath("film.mkv")), 0, 0, 0.0, &error));
    QVERIFY2(fromUtf8(error).endsWith("film.chs.srt"), error.c_str());
    // Both files stay in the list, the unreadable film.chs.srt at 0, and the choice moves on to
    // the next that can be read.
    QCOMPARE(subtitles.current(), 1); // film.en.srt
    QCOMPARE(drawnAt(subtitles, 1.5), QString("bottom"));
}

void SubtitlesTest::labels_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("file");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("audio");

    // A known language comes first, by its own name, with the title in brackets behind it. For a
    // file the title is its name.
    QTest::newRow("Simplified file") << "chs"
                                     << "film.chs.ass" << true << "简体中文 (film.chs.ass)"
                                     << "简体中文 (film.chs.ass)";
    QTest::newRow("English file") << "en"
                                  << "film.en.srt" << true << "English (film.en.srt)"
                                  << "English (film.en.srt)";
    QTest::newRow("Japanese track") << "jpn"
                                    << "" << false << "日本語"
                                    << "日本語";
    // "und" counts as no language, so the title stands alone and without brackets.
    QTest::newRow("title alone") << "und"
                                 << "Commentary" << false << "Commentary"
                                 << "Commentary";
    // The two labels differ here: the subtitle's takes the script found in the title into account,
    // while an audio track carries only its language and so stays at plain 中文.
    QTest::newRow("Traditional by title") << "chi"
                                          << "繁體" << false << "繁体中文 (繁體)"
                                          << "中文 (繁體)";
    QTest::newRow("nothing known") << ""
                                   << "" << false << "字幕 3"
                                   << "音轨 3";
}

void SubtitlesTest::labels() {
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(bool, file);
    QFETCH(QString, subtitle);
    QFETCH(QString, audio);
    SubtitleTrack s;
    // -1 marks a file; the 2 stands for a track of the media, where any index from 0 up would do.
    s.streamIndex = file ? -1 : 2;
    s.language = utf8(language);
    s.title = utf8(title);
    // The script is filled in by hand, since the label is made from the track as it is given.
    s.script = chineseScriptOf(s.language + " " + s.title);
    // The 3 is the number shown when neither language nor title is known, as in the last row; in
    // the other rows it must not appear.
    QCOMPARE(fromUtf8(subtitleLabel(s, 3)), subtitle);
    AudioTrack a;
    a.language = utf8(language);
    a.title = utf8(title);
    QCOMPARE(fromUtf8(audioLabel(a, 3)), audio);
}

// This main sets up an application without a GUI, so the tests run with no display; drawing goes
// into plain memory.
QTEST_GUILESS_MAIN(SubtitlesTest)
#include "tst_subtitles.moc"
