// Which font families the web engine can draw with on this machine, asked of
// the font configuration the way the engine asks it.
#pragma once

#include <map>
#include <memory>
#include <string>

typedef struct _FcConfig FcConfig;

namespace kelvara::host::gtk {

class InstalledFonts {
public:
    // The process's font configuration, the one every process loads
    // (FONTCONFIG_FILE and the rest); nothing when it cannot be read.
    static std::unique_ptr<InstalledFonts> load();
    // Takes over a reference to `config`.
    explicit InstalledFonts(FcConfig* config);
    ~InstalledFonts();
    InstalledFonts(const InstalledFonts&) = delete;
    InstalledFonts& operator=(const InstalledFonts&) = delete;

    // True when the engine would draw `family` itself rather than go on to
    // the next family of a list: the best scalable font for the name is of
    // that family, of the one the configuration puts in its place, or of one
    // it binds to it strongly (a metric-compatible font standing in for it).
    // A family the configuration only adds as a weak default (what
    // "sans-serif" falls back to) does not count: the engine passes over it.
    bool has(const std::string& family);

private:
    FcConfig* config_;
    std::map<std::string, bool> known_;
};

}  // namespace kelvara::host::gtk
