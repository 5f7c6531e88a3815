#pragma once

// A file of names and its integer twin: the same lines with every name
// replaced by the number of its first appearance in the graph file (0, 1,
// 2, ...), found here by a plain serial reading, apart from the code under
// test. Outputs of the twin, spelled back with the names, are what a run
// with names must write.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class NamedTwin {
public:
    // Numbers the names of graph's lines, first two fields each, in order.
    explicit NamedTwin(const std::string& graph) {
        forEachLine(graph, [this](std::vector<std::string>& fields) {
            for (std::size_t i = 0; i < 2 && i < fields.size(); ++i) {
                if (m_number.emplace(fields[i], static_cast<int>(m_names.size())).second) {
                    m_names.push_back(fields[i]);
                }
            }
        });
    }

    // text with its first idFields fields of every line as numbers, blanks
    // as tabs; a name the graph lacks becomes -1, which is no vertex.
    std::string numbered(const std::string& text, std::size_t idFields = 2) const {
        std::string out;
        forEachLine(text, [&](std::vector<std::string>& fields) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i < idFields) {
                    const auto found = m_number.find(fields[i]);
                    fields[i] = std::to_string(found == m_number.end() ? -1 : found->second);
                }
                out += (i > 0 ? "\t" : "") + fields[i];
            }
            out += '\n';
        });
        return out;
    }

    // A written file of the twin with its ids spelled as names: the first
    // idFields tab-separated fields, or every id of a map file's line
    // ("ID : ID,ID,").
    std::multiset<std::string> named(const std::string& text, std::size_t idFields) const {
        std::multiset<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end;
            lines.insert(namedLine(text.substr(start, end - start), idFields));
            start = end + 1;
        }
        return lines;
    }
    std::multiset<std::string> namedMap(const std::string& text) const {
        std::multiset<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(start, end - start);
            const std::size_t colon = line.find(" : ");
            std::string out = nameOf(line.substr(0, colon)) + " : ";
            std::size_t member = colon + 3;
            while (member < line.size()) {
                const std::size_t comma = line.find(',', member);
                out += nameOf(line.substr(member, comma - member)) + ",";
                member = comma + 1;
            }
            lines.insert(out);
            start = end + 1;
        }
        return lines;
    }

    const std::vector<std::string>& names() const { return m_names; }

private:
    template <class OnFields>
    static void forEachLine(const std::string& text, OnFields&& onFields) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end;
            std::vector<std::string> fields;
            std::size_t i = start;
            while (i < end) {
                while (i < end && (text[i] == ' ' || text[i] == '\t')) {
                    ++i;
                }
                const std::size_t from = i;
                while (i < end && text[i] != ' ' && text[i] != '\t') {
                    ++i;
                }
                if (i > from) {
                    fields.push_back(text.substr(from, i - from));
                }
            }
            if (!fields.empty() && fields[0][0] != '#' && fields[0][0] != '%') {
                onFields(fields);
            }
            start = end + 1;
        }
    }

    std::string nameOf(const std::string& number) const {
        const int id = std::stoi(number);
        return id >= 0 && id < static_cast<int>(m_names.size()) ? m_names[static_cast<std::size_t>(id)]
                                                                : "?" + number;
    }

    std::string namedLine(const std::string& line, std::size_t idFields) const {
        std::string out;
        std::size_t start = 0;
        for (std::size_t i = 0; start <= line.size(); ++i) {
            std::size_t end = line.find('\t', start);
            end = end == std::string::npos ? line.size() : end;
            const std::string field = line.substr(start, end - start);
            out += (i > 0 ? "\t" : "") + (i < idFields ? nameOf(field) : field);
            start = end + 1;
        }
        return out;
    }

    std::map<std::string, int> m_number;
    std::vector<std::string> m_names;
};
