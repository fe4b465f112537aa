// The JSON form of the eye measurements: what stands in for figures that are
// not finite numbers, which the tool's own runs never produce.
#include "tools/MeasurementJson.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {

// One text is parsed back and probed for the figures that JSON cannot hold as numbers: NaN for a
// level with no instants, and infinity for a Q with no spread. Settings and overall figures are
// then changed in place and the text is written anew.
TEST(MeasurementJson, WritesNullForAnInfiniteQAndForALevelWithoutInstants) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    measure::EyeMeasurements m;
    // Each row gives level, count, mean, std, min and max.
    m.levels = {{-1, 0, kNaN, kNaN, kNaN, kNaN}, {0, 3, 0, 0, 0, 0}, {1, 2, 1, 0, 1, 1}};
    // The second eye runs from level 0 to level 1 with no spread, so its Q is 1 / (0 + 0),
    // infinite, while its height stays a finite 1.
    m.eyes = {{-1, 0, -0.5, kNaN, kNaN, kNaN, 1, -5, 5}, {0, 1, 0.5, 1, 1, kInfinity, 0.5, -2, 3}};
    m.overall = {1, 1, 0.5, 1};
    signal_model::ChannelSettings settings;
    settings.snrDb = 12.5;
    settings.jitter = 0.07;
    const QJsonObject json = QJsonDocument::fromJson(tools::MeasurementJsonText(m, settings)).object();

    const QJsonObject empty = json["levels"].toArray()[0].toObject();
    EXPECT_EQ(empty["count"].toInt(), 0);
    // A missing key would read as undefined, for which isNull is false, so this also proves the
    // keys are written.
    for (const char* key : {"mean", "std", "min", "max"}) EXPECT_TRUE(empty[key].isNull()) << key;
    const QJsonObject eye0 = json["eyes"].toArray()[0].toObject();
    for (const char* key : {"height", "height_fraction", "q"}) EXPECT_TRUE(eye0[key].isNull()) << key;
    EXPECT_EQ(eye0["width"].toDouble(), 1.0);
    const QJsonObject eye1 = json["eyes"].toArray()[1].toObject();
    EXPECT_TRUE(eye1["q"].isNull());  // infinite: both spreads are 0
    EXPECT_EQ(eye1["height"].toDouble(), 1.0);

    const QJsonObject s = json["settings"].toObject();
    EXPECT_EQ(s["snr"].toDouble(), 12.5);
    EXPECT_EQ(s["jitter"].toDouble(), 7.0);  // percent of T, not 7.000000000000001
    EXPECT_EQ(s["target"].toString(), "pr4");
    EXPECT_FALSE(s.contains("phase"));  // named only when set
    // s holds the values parsed earlier, so the new phase shows only in a fresh text.
    settings.phase = -0.25;
    EXPECT_EQ(QJsonDocument::fromJson(tools::MeasurementJsonText(m, settings)).object()["settings"].toObject()["phase"].toDouble(),
              -0.25);

    m.overall = {kNaN, -1, 1, 0};  // no eye with a height
    const QJsonObject overall = QJsonDocument::fromJson(tools::MeasurementJsonText(m, settings)).object()["overall"].toObject();
    EXPECT_TRUE(overall["min_height"].isNull());
    // Eye index -1 means no eye and becomes null; 0 is a real index, the first eye.
    EXPECT_TRUE(overall["min_height_eye"].isNull());
    EXPECT_EQ(overall["min_width_eye"].toInt(), 0);
    // eye1 and s come from the first text, written with atBer left unset.
    EXPECT_FALSE(eye1.contains("height_at_ber"));
    EXPECT_FALSE(s.contains("at_ber"));
}

TEST(MeasurementJson, FiguresAtABerOnlyWhenMeasured) {
    measure::EyeMeasurements m;
    m.levels = {{0, 2, 0, 0.1, -0.1, 0.1}, {1, 2, 1, 0.1, 0.9, 1.1}};
    // The figures agree with the levels: height 0.9 - 0.1 = 0.8, Q 1 / (0.1 + 0.1) = 5.
    m.eyes = {{0, 1, 0.5, 0.8, 0.8, 5, 0.9, -4.5, 4.5}};
    m.eyes[0].heightAtBer = 0.25;  // widthAtBer left NaN: null
    m.atBer = 1e-9;
    const QJsonObject json = QJsonDocument::fromJson(tools::MeasurementJsonText(m, {})).object();
    const QJsonObject eye = json["eyes"].toArray()[0].toObject();
    EXPECT_EQ(eye["height_at_ber"].toDouble(), 0.25);
    // Once a BER is set the key must be present even when its figure is NaN.
    EXPECT_TRUE(eye.contains("width_at_ber"));
    EXPECT_TRUE(eye["width_at_ber"].isNull());
    // The BER is set on the measurements, yet is written among the settings.
    EXPECT_EQ(json["settings"].toObject()["at_ber"].toDouble(), 1e-9);
}

} // namespace
