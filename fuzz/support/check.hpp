// What the fuzz targets share: a property check that ends the process the way
// libFuzzer recognises as a finding, and a UTF-8 check of their own.
// Stateless functions; any thread.
#pragma once

#include <source_location>
#include <string_view>

namespace marrowfell::fuzz {

// Prints the property and where it is checked, then aborts, when `holds` is false.
void require(bool holds, std::string_view property,
             std::source_location where = std::source_location::current());

// True when `text` is well-formed UTF-8 as Unicode's table of well-formed byte
// sequences lists them. Written here from that table, not shared with the launcher's
// own decoder, so that a fault there cannot hide itself.
bool is_well_formed_utf8(std::string_view text);

}  // namespace marrowfell::fuzz
