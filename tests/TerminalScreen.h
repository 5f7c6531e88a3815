#pragma once

#include <string>
#include <vector>

// What a terminal shows after receiving text: a carriage return moves to the
// first column, a line feed to the start of the next row (as with the usual
// output processing), any other byte overwrites the cell under the cursor.
// Rows come back without trailing blanks; an empty last row is dropped.
inline std::vector<std::string> screenOf(const std::string& text) {
    std::vector<std::string> rows(1);
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::string& row = rows.back();
            if (row.size() <= column) {
                row.resize(column + 1, ' ');
            }
            row[column++] = c;
        }
    }
    for (std::string& row : rows) {
        row.erase(row.find_last_not_of(' ') + 1);
    }
    if (rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}
