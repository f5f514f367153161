// The shared application state: values registered once at start-up, looked up
// by type for every command that declares a state<T> parameter.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include "lib/result.hpp"

namespace kelvara {

class StateRegistry {
public:
    // Registers the one value of type T. A second value of the same type is
    // refused with "state for type '{name}' is already being managed".
    template <class T>
    Status manage(std::shared_ptr<T> value, std::string_view type_name) {
        auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>());
        if (!inserted) {
            return Err{"state for type '" + std::string(type_name) + "' is already being managed"};
        }
        it->second = std::move(value);
        return ok_status();
    }

    // The registered value of type T, or nullptr. Lookups are read-only and
    // may run on any thread once start-up has finished registering.
    template <class T>
    T* get() const noexcept {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace kelvara
