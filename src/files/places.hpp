// The short list of starting points of the files tile: the person's usual folders, then the
// mounted volumes.
#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace qv::files {

struct Place {
    std::string label;
    std::string path;
    std::string kind; // "folder" or "drive"
    bool removable = false;
};

// Appends the place when its path is an existing folder (following links) not yet listed.
void push_place(std::vector<Place>& places, std::string label, std::string path, std::string kind, bool removable);
std::vector<Place> list_places();
OrderedJson to_json(const Place& p);

} // namespace qv::files
