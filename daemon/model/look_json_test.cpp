// The look's records against the shared table of testdata/look-ranges.json (which the page's
// tests read too): the same fields, ranges and motions; every bound accepted and every value past
// it refused with the field named; and records that carry a look, or none, read and written back.

#include "model/look_json.hpp"
#include "model/records_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

Json ranges() {
  std::ifstream file(std::string(ISOQUAD_SOURCE_DIR) + "/testdata/look-ranges.json");
  return Json::parse(file);
}

std::string motion_text(core::FieldMotion motion) {
  switch (motion) {
  case core::FieldMotion::Moves:
    return "moves";
  case core::FieldMotion::TurnsRound:
    return "turns-round";
  case core::FieldMotion::AtArtChange:
    return "at-art-change";
  }
  return "";
}

template <typename Record, std::size_t N>
Json integer_rows(const std::array<core::IntegerField<Record>, N> &fields) {
  Json rows = Json::array();
  for (const auto &field : fields)
    rows.push_back(Json{{"field", std::string(field.name)},
                        {"min", field.low},
                        {"max", field.high},
                        {"motion", motion_text(field.motion)}});
  return rows;
}

std::vector<std::string> names_of(const Json &rows) {
  std::vector<std::string> names;
  for (const Json &row : rows)
    names.push_back(row.at("field").get<std::string>());
  return names;
}

TEST(LookRecords, TheCodesTablesAreTheSharedTable) {
  const Json table = ranges();
  EXPECT_EQ(integer_rows(core::ART_INTEGERS), table["art"]["integers"]);
  EXPECT_EQ(integer_rows(core::BORDER_INTEGERS), table["border"]["integers"]);
  EXPECT_EQ(integer_rows(core::BOX_BORDER_INTEGERS), table["boxBorder"]["integers"]);
  std::vector<std::string> art_switches;
  for (const auto &field : core::ART_SWITCHES)
    art_switches.emplace_back(field.name);
  EXPECT_EQ(art_switches, names_of(table["art"]["booleans"]));

  // Every field the table names is one the JSON form writes, and no other.
  const auto written = [](const Json &record) {
    std::vector<std::string> keys;
    for (const auto &[key, value] : record.items())
      keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  const auto listed = [&](const char *kind) {
    std::vector<std::string> keys;
    for (const char *part : {"integers", "texts", "booleans"}) {
      const auto names = names_of(table[kind][part]);
      keys.insert(keys.end(), names.begin(), names.end());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  EXPECT_EQ(written(to_json(core::Art{})), listed("art"));
  EXPECT_EQ(written(to_json(core::SuperSourceBorder{})), listed("border"));
  EXPECT_EQ(written(to_json(core::BoxBorder{})), listed("boxBorder"));
  EXPECT_EQ(table["art"]["texts"][0]["values"], Json::array({"background", "foreground"}));
  EXPECT_EQ(table["border"]["texts"][0]["values"], Json::array({"none", "inOut", "in", "out"}));
  EXPECT_EQ(table["motion"]["artChangeAt"]["values"], Json::array({"start", "end"}));
}

struct Kind {
  const char *table_name;
  const char *where;
  Json valid;
  std::function<std::optional<std::string>(const Json &)> read; // the error, if any
};

std::vector<Kind> kinds() {
  const auto error_of = [](const auto &result) -> std::optional<std::string> {
    if (result)
      return std::nullopt;
    return result.error().message;
  };
  return {
      {"art", "superSource.art",
       to_json(core::Art{3010, 3011, core::ArtPlacement::Foreground, true, 500, 700, false}),
       [=](const Json &value) { return error_of(art_from_json(value, "superSource.art")); }},
      {"border", "superSource.border", to_json(core::SuperSourceBorder{}),
       [=](const Json &value) { return error_of(border_from_json(value, "superSource.border")); }},
      {"boxBorder", "superSource.boxes[2].border", to_json(core::BoxBorder{}),
       [=](const Json &value) {
         return error_of(box_border_from_json(value, "superSource.boxes[2].border"));
       }},
  };
}

TEST(LookRecords, EveryBoundIsAcceptedAndEveryValuePastItRefusedByName) {
  const Json table = ranges();
  for (const Kind &kind : kinds()) {
    SCOPED_TRACE(kind.table_name);
    EXPECT_EQ(kind.read(kind.valid), std::nullopt);
    for (const Json &row : table[kind.table_name]["integers"]) {
      const std::string name = row["field"];
      const int low = row["min"];
      const int high = row["max"];
      const std::string refusal = std::string(kind.where) + "." + name + " must be an integer from " +
                                  std::to_string(low) + " to " + std::to_string(high);
      Json record = kind.valid;
      for (const int accepted : {low, high}) {
        record[name] = accepted;
        EXPECT_EQ(kind.read(record), std::nullopt) << name << " " << accepted;
      }
      for (const Json &refused : {Json(low - 1), Json(high + 1), Json(1.5), Json("7")}) {
        record[name] = refused;
        EXPECT_EQ(kind.read(record), refusal) << name << " " << refused.dump();
      }
      record.erase(name);
      EXPECT_EQ(kind.read(record), std::string(kind.where) + "." + name + " is missing");
    }
    for (const Json &row : table[kind.table_name]["booleans"]) {
      const std::string name = row["field"];
      Json record = kind.valid;
      record[name] = 1;
      EXPECT_EQ(kind.read(record), std::string(kind.where) + "." + name + " must be true or false");
      record.erase(name);
      EXPECT_EQ(kind.read(record), std::string(kind.where) + "." + name + " is missing");
    }
    for (const Json &row : table[kind.table_name]["texts"]) {
      const std::string name = row["field"];
      Json record = kind.valid;
      for (const Json &value : row["values"]) {
        record[name] = value;
        EXPECT_EQ(kind.read(record), std::nullopt) << name << " " << value;
      }
      record[name] = "sideways";
      const auto refusal = kind.read(record);
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->rfind(std::string(kind.where) + "." + name + " must be \"", 0), 0u) << *refusal;
    }
    EXPECT_EQ(kind.read(Json::array()), std::string(kind.where) + " must be a JSON object");
  }
}

Json four_boxes() { return super_source_json(1, core::Layout{})["boxes"]; }

TEST(LookRecords, ASuperSourceRecordCarriesTheLookItSetsAndNoOther) {
  // Without a look, as every record before it: read as setting nothing, written back unchanged.
  const Json bare{{"id", 1}, {"boxes", four_boxes()}};
  auto read = super_source_from_json(bare, "superSource");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->look.empty());
  EXPECT_EQ(super_source_json(read->id, read->boxes, read->look), bare);
  // Null parts, as the state writes them, are parts left out.
  Json nulls = bare;
  nulls["art"] = nullptr;
  nulls["border"] = nullptr;
  nulls["boxes"][3]["border"] = nullptr;
  read = super_source_from_json(nulls, "superSource");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->look.empty());

  // Each part read and written back as it came.
  Json whole = bare;
  whole["art"] = to_json(core::Art{1, 2, core::ArtPlacement::Foreground, true, 3, 4, true});
  core::SuperSourceBorder border{true, core::Bevel::Out, 1600, 1, 2, 3, 4, 5, 3599, 1000, 999, 0, 100};
  whole["border"] = to_json(border);
  read = super_source_from_json(whole, "superSource");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->look.border, border);
  EXPECT_EQ(super_source_json(read->id, read->boxes, read->look), whole);

  Json per_box = bare;
  per_box["boxes"][1]["border"] = to_json(core::BoxBorder{true, 65535, 0, 1, 2, 3, 4, 3599, 1000, 0});
  read = super_source_from_json(per_box, "superSource");
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(read->look.box_borders[1]);
  EXPECT_EQ(read->look.box_borders[1]->outer_width_vertical, 65535);
  EXPECT_FALSE(read->look.box_borders[0]);
  EXPECT_EQ(super_source_json(read->id, read->boxes, read->look), per_box);
  // The state says "no border of its own" with a null.
  EXPECT_EQ(super_source_state_json(read->id, read->boxes, read->look)["border"], nullptr);

  // A switcher has one kind of border or the other; an error in a part names it.
  Json both = per_box;
  both["border"] = to_json(border);
  read = super_source_from_json(both, "superSource");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "superSource.border cannot be given with a border on each box; a switcher has one or the other");
  per_box["boxes"][1]["border"]["hue"] = 3600;
  read = super_source_from_json(per_box, "superSource");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "superSource.boxes[1].border.hue must be an integer from 0 to 3599");
}

TEST(LookRecords, APresetKeepsItsLookAndTheMotionSaysWhenTheArtChanges) {
  const Json stored = Json::parse(R"({
    "schemaVersion": 1, "id": "3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c", "name": "Framed",
    "createdAt": "2024-01-01T00:00:00Z", "updatedAt": "2024-01-01T00:00:00Z",
    "source": {"mode": "mock", "productIdentifier": "", "apiVersion": null},
    "motion": {"masterDurationMs": 500, "artChangeAt": "end"}})");
  Json record = stored;
  record["superSource"] = {{"id", 0}, {"boxes", four_boxes()}};
  record["superSource"]["art"] = to_json(core::Art{});
  auto preset = preset_record_from_json(record, "presets[0]");
  ASSERT_TRUE(preset) << preset.error().message;
  EXPECT_TRUE(preset->look.art);
  EXPECT_FALSE(preset->look.border);
  EXPECT_EQ(to_json(*preset)["superSource"], record["superSource"]);
  EXPECT_EQ(summary_json(*preset)["art"], record["superSource"]["art"]);
  EXPECT_FALSE(summary_json(*preset).contains("border"));

  auto motion = motion_from_json(record["motion"], "motion");
  ASSERT_TRUE(motion) << motion.error().message;
  EXPECT_EQ(motion->art_change, core::ArtChange::AtEnd);
  EXPECT_EQ(motion_from_json(Json::object(), "motion")->art_change, core::ArtChange::AtStart);
  record["motion"]["artChangeAt"] = "middle";
  preset = preset_record_from_json(record, "presets[0]");
  ASSERT_FALSE(preset);
  EXPECT_EQ(preset.error().message, "presets[0].motion.artChangeAt must be \"start\" or \"end\"");
}

} // namespace
} // namespace isoquad::daemon
