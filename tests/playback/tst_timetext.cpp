// SPDX-License-Identifier: GPL-3.0-or-later
// The time label's text, called directly: field splitting, padding, cut fractions, unbounded
// hours and lengths the engine cannot tell; the media information's sizes, rates and picture
// rates.
#include "desktop/mediainfo.h"
#include "timetext.h"

#include <QtTest>
#include <limits>

// Checks text helpers against tables of literal values. Qt Test runs each slot ending in _data
// first, then calls the slot of the same name once per row, which fetches the columns by name and
// compares the results. Rows share no state, so a new case needs only a new row.
class TimeText : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void seconds_data();
    void seconds();
    void numbers_data();
    void numbers();
};

void TimeText::text_data() {
    // Values streamed into a row must have exactly the column's type: 205.0 suits a double column,
    // while a plain 205 is an int and stops the test.
    QTest::addColumn<int>("step");
    QTest::addColumn<double>("mediatime");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start of a clip") << 0 << 205.0 << "00:00:00/00:03:25";
    // 3725.9 s is 1 x 3600 + 2 x 60 + 5.9, and the .9 is dropped, not rounded up to 06.
    QTest::newRow("fractions cut per field") << 75 << 3725.9 << "00:01:15/01:02:05";
    QTest::newRow("just under a minute") << 59 << 59.999 << "00:00:59/00:00:59";
    QTest::newRow("minute and hour carry") << 3600 << 3600.0 << "01:00:00/01:00:00";
    QTest::newRow("last second of a day") << 86399 << 86399.5 << "23:59:59/23:59:59";
    QTest::newRow("100 hours print every digit") << 360000 << 360061.0 << "100:00:00/100:01:01";
    QTest::newRow("1000 hours") << 3600000 << 3600000.0 << "1000:00:00/1000:00:00";
    QTest::newRow("under a second") << 0 << 0.4 << "00:00:00/00:00:00";
    // An unknown length zeroes only the right half; the elapsed time still prints.
    QTest::newRow("length not known yet") << 3 << 0.0 << "00:00:03/00:00:00";
    QTest::newRow("negative length") << 0 << -5.0 << "00:00:00/00:00:00";
    QTest::newRow("NaN length") << 12 << std::numeric_limits<double>::quiet_NaN()
                                << "00:00:12/00:00:00";
    QTest::newRow("infinite length")
        << 12 << std::numeric_limits<double>::infinity() << "00:00:12/00:00:00";
}

void TimeText::text() {
    QFETCH(int, step);
    QFETCH(double, mediatime);
    QFETCH(QString, expected);
    QCOMPARE(timetext(step, mediatime), expected);
}

void TimeText::seconds_data() {
    QTest::addColumn<double>("mediatime");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("whole");
    QTest::newRow("fraction cut") << 2.96 << true << 2;
    QTest::newRow("under a second") << 0.5 << true << 0;
    QTest::newRow("zero") << 0.0 << false << 0;
    QTest::newRow("negative") << -1.0 << false << 0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << 0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false << 0;
    // Converting a double beyond int's range is undefined in C++, so the expected result is the
    // largest int.
    QTest::newRow("beyond int") << 1e12 << true << std::numeric_limits<int>::max();
}

void TimeText::seconds() {
    QFETCH(double, mediatime);
    QFETCH(bool, known);
    QFETCH(int, whole);
    // Checked apart from the whole seconds because 0 is ambiguous there: 0.5 s is a known length,
    // 0.0 is not.
    QCOMPARE(durationknown(mediatime), known);
    QCOMPARE(wholeseconds(mediatime), whole);
}

void TimeText::numbers_data() {
    QTest::addColumn<QString>("kind"); // size (bytes), rate (bits a second), fps
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bytes") << "size" << 1000.0 << "1000 B";
    QTest::newRow("a kilobyte is 1024 bytes") << "size" << 1024.0 << "1.0 KB";
    QTest::newRow("a film") << "size" << 12.34 * 1024 * 1024 << "12.3 MB";
    QTest::newRow("no decimal from 100 on") << "size" << 150.4 * 1024 * 1024 << "150 MB";
    // 1048566 bytes are 1023.99 KB, which would round to 1024 KB, so the unit must be chosen after
    // rounding.
    QTest::newRow("rounding up to the next unit") << "size" << 1024.0 * 1024 - 10 << "1.0 MB";
    QTest::newRow("a large one") << "size" << 4.7 * 1024 * 1024 * 1024 << "4.7 GB";
    QTest::newRow("size not known") << "size" << -1.0 << "未知";
    QTest::newRow("kilobits") << "rate" << 98894.0 << "99 kb/s";
    QTest::newRow("megabits") << "rate" << 4.5e6 << "4.5 Mb/s";
    // Rates step by 1000, not 1024: 999.6 kb/s would round to 1000 and so moves up a unit.
    QTest::newRow("rounding up to megabits") << "rate" << 999600.0 << "1.0 Mb/s";
    QTest::newRow("rate not known") << "rate" << 0.0 << "未知";
    QTest::newRow("whole rate") << "fps" << 25.0 << "25 fps";
    QTest::newRow("NTSC") << "fps" << 30000.0 / 1001 << "29.97 fps";
    // 23.976 keeps three decimals where 29.97003 shows two and 25 none.
    QTest::newRow("film NTSC") << "fps" << 24000.0 / 1001 << "23.976 fps";
}

void TimeText::numbers() {
    QFETCH(QString, kind);
    QFETCH(double, value);
    QFETCH(QString, expected);
    // Runs for fps rows too, so every value must be finite and fit qint64.
    const auto n = static_cast<qint64>(value);
    QCOMPARE(kind == "size"   ? sizetext(n)
             : kind == "rate" ? ratetext(n)
                              : fpstext(value),
             expected);
}

QTEST_APPLESS_MAIN(TimeText)
#include "tst_timetext.moc"
