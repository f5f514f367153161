// Every registered command row must match native/commands.json, the table
// that the pages are built against.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "lib/all_commands.hpp"
#include "lib/strict_json.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NoLauncher : public DesktopLauncher {
public:
    Status open_uri(const std::string&) override { return ok_status(); }
    Status open_folder(const fs::path&) override { return ok_status(); }
};

json load_table() {
    const fs::path file = KVR_COMMANDS_JSON;
    auto r = read_strict_json_file(file);
    if (!r.ok()) ADD_FAILURE() << file << ": " << r.error();
    return r.ok() ? r.value() : json::object();
}

json row_as_data(const CommandRow& row) {
    json params = json::array();
    for (const ParamInfo& p : row.params) {
        if (p.kind == ArgKind::App) {
            params.push_back({{"kind", "app"}});
        } else if (p.kind == ArgKind::State) {
            params.push_back({{"kind", "state"}, {"type", p.key}});
        } else {
            params.push_back({{"key", p.key}, {"kind", std::string(arg_kind_name(p.kind))}});
        }
    }
    return {{"name", row.name}, {"run", std::string(run_mode_name(row.mode))}, {"params", params},
            {"answer", row.answer}, {"fails", row.may_fail}};
}

TEST(CommandTable, TheDataFileNamesEachCommandOnce) {
    const json table = load_table();
    ASSERT_TRUE(table.contains("commands"));
    std::set<std::string> names;
    for (const json& row : table["commands"]) {
        const std::string name = row.at("name");
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    }
    EXPECT_FALSE(names.empty());
}

TEST(CommandTable, EveryRegisteredRowMatchesTheDataFile) {
    const json table = load_table();
    std::map<std::string, json> by_name;
    for (const json& row : table["commands"]) by_name[row.at("name")] = row;

    CommandTable registered;
    register_all_commands(registered, CommandDeps{std::make_shared<NoLauncher>()});
    for (const CommandRow* row : registered.rows()) {
        auto it = by_name.find(row->name);
        if (it == by_name.end()) {
            ADD_FAILURE() << "registered but not in commands.json: " << row->name;
            continue;
        }
        EXPECT_EQ(row_as_data(*row), it->second) << row->name;
    }
}

// The table registered as the program registers it: the dispatcher looks up
// every row of the data file by its name and finds it (none is answered "Command
// ... not found"). A command dropped from the registration by mistake fails here.
TEST(CommandTable, EveryRowOfTheDataFileIsAnswered) {
    const json table = load_table();
    CommandTable registered;
    register_all_commands(registered, CommandDeps{std::make_shared<NoLauncher>()});
    std::size_t rows = 0;
    for (const json& row : table["commands"]) {
        const std::string name = row.at("name");
        ++rows;
        EXPECT_NE(registered.find(name), nullptr) << "in commands.json but not registered: " << name;
    }
    EXPECT_EQ(registered.rows().size(), rows) << "registered twice, or registered but not in commands.json";
}

}  // namespace
}  // namespace kelvara
