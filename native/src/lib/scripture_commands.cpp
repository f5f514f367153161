/*
 * Registers the commands that look up verses, follow live input and manage translations, and
 * passes each to the scripture core. The handlers hold no state of their own: they work on the
 * process-wide library from bible_library, and the live commands also on one shared LiveLookup
 * state. Lookups run in Main mode, while the commands that change translations run in Ordered
 * mode. The small helpers convert between the two sides, turning optional strings into views,
 * folder failures into values the core accepts, and the core's optional error text into a Status.
 */
#include "lib/scripture_commands.hpp"

#include <tolvi/import.hpp>
#include <tolvi/live.hpp>
#include <tolvi/scripture.hpp>

#include "lib/data_dir.hpp"

namespace kelvara {

namespace {

// The view borrows the string inside the argument, so it must not outlive it; the handlers use it
// only within their own call. An empty string stays a present, empty view and does not turn into
// "no translation given".
std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// The translations folder (created when missing), or the error text.
tolvi::TranslationsDir translations_folder() {
    // A failure is not returned to the command here. Its text travels inside the TranslationsDir
    // value, and the core function that receives it answers with the error.
    auto dir = translations_dir();
    if (!dir) return dir.error();
    return std::move(dir).value();
}

// The folder an imported translation is written to. Unlike the edit commands,
// the import adds the translation before it touches the folder, so a folder
// that cannot be created shows up as the write's own error.
tolvi::TranslationsFolder import_folder() {
    // Only the path is built here; nothing in this function creates the translations folder.
    auto dir = app_data_dir();
    if (!dir) return dir.error();
    return std::move(dir).value() / "translations";
}

// The sense is reversed between the two types: an empty optional means success, and a present
// string is the error, even if that string is empty.
Status to_status(const std::optional<std::string>& error) {
    if (error) return Err{*error};
    return ok_status();
}

}  // namespace

void register_scripture_commands(CommandTable& table) {
    using namespace args;
    table.add({"lookup", RunMode::Main, "VerseHit[]", kNeverFails}, params(text("input"), opt_text("translation")),
              [](const std::string& input, const std::optional<std::string>& translation) {
                  return tolvi::bible_library().lookup(input, as_view(translation));
              });
    table.add({"verse_at", RunMode::Main, "VerseHit | null", kNeverFails},
              params(count("book"), count("chapter"), count("verse"), opt_text("translation")),
              [](std::uint64_t book, std::uint64_t chapter, std::uint64_t verse,
                 const std::optional<std::string>& translation) {
                  // The core takes the translation first, although the command lists it last;
                  // verse_range below swaps the order in the same way. The numbers are passed on
                  // unchecked, and the result type leaves room for null when no verse is found.
                  return tolvi::bible_library().verse_at(as_view(translation), book, chapter, verse);
              });
    table.add({"verse_range", RunMode::Main, "VerseHit[]", kNeverFails},
              params(count("book"), count("chapter"), count("from"), count("to"), opt_text("translation")),
              [](std::uint64_t book, std::uint64_t chapter, std::uint64_t from, std::uint64_t to,
                 const std::optional<std::string>& translation) {
                  return tolvi::bible_library().verse_range(as_view(translation), book, chapter, from, to);
              });
    table.add({"bible_structure", RunMode::Main, "BookEntry[]", kNeverFails}, params(opt_text("translation")),
              [](const std::optional<std::string>& translation) {
                  return tolvi::bible_library().bible_structure(as_view(translation));
              });
    table.add({"list_translations", RunMode::Main, "TranslationInfo[]", kNeverFails}, params(),
              [] { return tolvi::bible_library().list_translations(); });
    table.add({"update_translation_info", RunMode::Ordered, "null", kMayFail},
              params(app(), text("id"), text("name"), text("abbrev"), text("edition"), text("copyright")),
              [](CommandContext&, const std::string& id, const std::string& name, const std::string& abbrev,
                 const std::string& edition, const std::string& copyright) {
                  // translations_folder is an argument, so it runs before the core function
                  // starts, and the folder is prepared even when the id turns out to be unknown.
                  return to_status(tolvi::update_translation_info(tolvi::bible_library(), translations_folder(), id,
                                                                  name, abbrev, edition, copyright));
              });
    // The "LiveLookup" state is the same object for this command, reset_live and set_live_context,
    // so a reset or a new context affects the lookups that follow.
    table.add({"lookup_live", RunMode::Main, "VerseHit[]", kNeverFails},
              params(state<tolvi::SharedLiveLookup>("LiveLookup"), text("input"), opt_text("translation"),
                     flag("commit")),
              [](tolvi::SharedLiveLookup& live, const std::string& input,
                 const std::optional<std::string>& translation, bool commit) {
                  return live.lookup_live(tolvi::bible_library(), input, as_view(translation), commit);
              });
    table.add({"reset_live", RunMode::Main, "null", kNeverFails},
              params(state<tolvi::SharedLiveLookup>("LiveLookup")),
              [](tolvi::SharedLiveLookup& live) { live.reset_live(); });
    table.add({"set_live_context", RunMode::Main, "null", kNeverFails},
              params(state<tolvi::SharedLiveLookup>("LiveLookup"), count("book"), count("chapter")),
              [](tolvi::SharedLiveLookup& live, std::uint64_t book, std::uint64_t chapter) {
                  live.set_live_context(book, chapter);
              });
    table.add({"import_translation", RunMode::Ordered, "ImportedTranslation", kMayFail},
              params(app(), text("content"), opt_text("filename")),
              [](CommandContext&, const std::string& content,
                 const std::optional<std::string>& filename) -> Result<tolvi::ImportedTranslation> {
                  auto imported = tolvi::import_translation(tolvi::bible_library(), content, filename, import_folder());
                  // The core answers with a variant in which a string is the error text. It is
                  // checked first, so the std::get below is reached only when the import did not
                  // report an error.
                  if (auto* error = std::get_if<std::string>(&imported)) return Err{std::move(*error)};
                  return std::get<tolvi::ImportedTranslation>(std::move(imported));
              });
    table.add({"remove_translation", RunMode::Ordered, "null", kMayFail}, params(app(), text("id")),
              [](CommandContext&, const std::string& id) {
                  return to_status(tolvi::remove_translation(tolvi::bible_library(), translations_folder(), id));
              });
}

}  // namespace kelvara
