// Parsed prompt fragments kept between requests: a process that answers
// many stages (the tool server) reads and parses an unchanged fragment once.
//
// A fragment read from the file its id names is kept with that file's stamp
// (device, inode, size, modification and change times); a later request
// stats the file and takes the kept record while the stamp is the same. A
// stamp whose times lie within the racy window of the moment the file was
// read proves nothing (a change in the same clock tick leaves it as it was),
// so such a file is read again next time. A fragment found another way (a
// bare stage number through the stage order) is read on every request.
#pragma once

#include "core/assets/headblock.hpp"

#include <memory>
#include <string_view>

namespace quenz_brolt::core::assets {

// parse_headblock(get_prompt_fragment(workflow, fragment_id)), shared with
// the requests that ask for the same unchanged file. NotFoundError when
// there is no such fragment; what parse_headblock throws passes on (and
// nothing is kept).
std::shared_ptr<const ParsedHeadblock> load_parsed_fragment(std::string_view workflow, std::string_view fragment_id);

namespace detail {

// How many fragments are kept (tests).
std::size_t kept_fragment_count();

}  // namespace detail

}  // namespace quenz_brolt::core::assets
