// The file helpers every subsystem shares (tolvi/files.hpp) and the one UTF-8
// check (tolvi/utf8.hpp), under the names the native side uses.
#pragma once

#include <tolvi/files.hpp>
#include <tolvi/utf8.hpp>

namespace kelvara::fileops {

using tolvi::files::create_exclusive;
using tolvi::files::CreatedFile;
using tolvi::files::read_to_end;
using tolvi::files::rename_no_replace;
using tolvi::files::replace_file;
using tolvi::files::sync_dir;
using tolvi::files::sys_error;
using tolvi::files::UniqueFd;
using tolvi::files::write_all;
using tolvi::unicode::is_valid_utf8;
using tolvi::unicode::to_valid_utf8;

}  // namespace kelvara::fileops
