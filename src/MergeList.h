#pragma once

#include <list>
#include <string>

#include "Edge.h"
#include "EdgeLine.h"

// Reads the merge list: one directed Edge per line, in file order, nothing
// merged or dropped. A file that cannot be opened gives an empty list.
std::list<Edge> readMergingList(const std::string& path, EdgeFileReport* report = nullptr);
