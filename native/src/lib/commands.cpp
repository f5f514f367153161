/*
 * Rows sit in a map ordered by name, which sets the order of rows(). The pointers that rows() and
 * find() return point into the map, and later inserts do not move its entries.
 */
#include "lib/commands.hpp"

#include "lib/panic.hpp"

namespace kelvara {

std::string_view run_mode_name(RunMode mode) noexcept {
    switch (mode) {
        case RunMode::Main: return "main";
        case RunMode::Task: return "task";
        case RunMode::TaskBlocking: return "task-blocking";
        case RunMode::Ordered: return "ordered";
    }
    return "main";
}

const CommandRow* CommandTable::find(std::string_view name) const noexcept {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<const CommandRow*> CommandTable::rows() const {
    std::vector<const CommandRow*> out;
    out.reserve(rows_.size());
    for (const auto& [name, row] : rows_) out.push_back(&row);
    return out;
}

void CommandTable::insert(CommandRow row) {
    // Copied, not moved, because the key and the stored row both need the name.
    std::string name = row.name;
    auto [it, inserted] = rows_.try_emplace(std::move(name), std::move(row));
    if (!inserted) panic("command " + it->first + " registered twice");
}

}  // namespace kelvara
