// SPDX-License-Identifier: GPL-3.0-or-later
// The time label's text, called directly: field splitting, padding, cut fractions, unbounded
// hours and lengths the engine cannot tell.
#include "timetext.h"

#include <QtTest>
#include <limits>

// Table-driven checks of functions that turn a position and a media length in seconds into label
// text. Qt Test runs each _data slot first to fill a table, then the slot of the same name once
// per row. The fetches find columns by name, so names and types must agree in both slots.
class TimeText : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void seconds_data();
    void seconds();
};

void TimeText::text_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<double>("mediatime");
    QTest::addColumn<QString>("expected");
    // Values follow column order and must have the exact column type: 205.0, not 205, for a
    // double.
    QTest::newRow("start of a clip") << 0 << 205.0 << "00:00:00/00:03:25";
    // 3725.9 is 1 h, 2 min and 5.9 s; the .9 is dropped, not rounded up to 06.
    QTest::newRow("fractions cut per field") << 75 << 3725.9 << "00:01:15/01:02:05";
    // Rounding 59.999 would carry into 00:01:00.
    QTest::newRow("just under a minute") << 59 << 59.999 << "00:00:59/00:00:59";
    QTest::newRow("minute and hour carry") << 3600 << 3600.0 << "01:00:00/01:00:00";
    QTest::newRow("last second of a day") << 86399 << 86399.5 << "23:59:59/23:59:59";
    QTest::newRow("100 hours print every digit") << 360000 << 360061.0 << "100:00:00/100:01:01";
    QTest::newRow("1000 hours") << 3600000 << 3600000.0 << "1000:00:00/1000:00:00";
    QTest::newRow("under a second") << 0 << 0.4 << "00:00:00/00:00:00";
    QTest::newRow("length not known yet") << 3 << 0.0 << "00:00:03/00:00:00";
    QTest::newRow("negative length") << 0 << -5.0 << "00:00:00/00:00:00";
    // NaN compares false with everything, so a plain "<= 0" check would let it through.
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
    // Known although it cuts to 0, so a whole count of 0 does not mean an unknown length.
    QTest::newRow("under a second") << 0.5 << true << 0;
    QTest::newRow("zero") << 0.0 << false << 0;
    QTest::newRow("negative") << -1.0 << false << 0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << 0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false << 0;
    // Converting an out-of-range double to int is undefined in C++, so the expected result is the
    // largest int.
    QTest::newRow("beyond int") << 1e12 << true << std::numeric_limits<int>::max();
}

void TimeText::seconds() {
    QFETCH(double, mediatime);
    QFETCH(bool, known);
    QFETCH(int, whole);
    QCOMPARE(durationknown(mediatime), known);
    QCOMPARE(wholeseconds(mediatime), whole);
}

QTEST_APPLESS_MAIN(TimeText)
#include "tst_timetext.moc"
