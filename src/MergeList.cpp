#include "MergeList.h"

#include <iostream>

std::list<Edge> readMergingList(const std::string& path, EdgeFileReport* report) {
    std::list<Edge> mergeList;
    const EdgeFileReport result =
        readEdgeFile(path, [&mergeList](int u, int v, double w) { mergeList.emplace_back(u, v, w, true); });
    if (report != nullptr) {
        *report = result;
    }
    if (!result.opened) {
        std::cout << "Unable to open file";
    }
    return mergeList;
}
