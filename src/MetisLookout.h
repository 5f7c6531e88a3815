#pragma once

// Telling a METIS file from its text as the text grows.

#include <cstddef>
#include <optional>
#include <string_view>

namespace coarsen {

// A METIS header's counts and the shape of its vertex lines.
struct MetisHeader {
    long long vertices = 0;
    long long edges = 0;
    bool sizes = false;
    bool vertexWeights = false;
    bool edgeWeights = false;
    long long vertexWeightCount = 0;
};

// looksLikeMetis on a text that grows, as decoded input does: each look
// goes on from the lines looked at before, so that the whole text is read
// once, and the verdict comes as soon as a line rules the format out.
class MetisLookout {
public:
    // text: the text so far, whose bytes never change between looks; only
    // its whole lines are read until whole says it is all of it. nullopt
    // while the lines so far cannot tell, always a verdict when whole.
    std::optional<bool> look(std::string_view text, bool whole);

private:
    std::optional<bool> m_verdict;
    std::size_t m_position = 0;  // the text before it is looked at
    bool m_headerFound = false;
    MetisHeader m_header;
    long long m_vertexLines = 0;
    long long m_blankRun = 0;  // blank lines not yet known to be vertex lines
};

}  // namespace coarsen
