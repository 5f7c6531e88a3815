#include "Projection.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Diagnostics.h"
#include "EdgeLine.h"
#include "GraphFormat.h"
#include "LevelsRun.h"
#include "OutputFiles.h"

namespace coarsen {

const char* const kProjectUsageLine = "   or: coarsen-levels --project OUTDIR LABELS [-o FILE] [--names]";

std::string metisIdFileName(int level) {
    return "level-" + std::to_string(level) + ".ids";
}

namespace {

std::string quoted(std::string_view text) {
    std::string result(1, '\'');
    result += printable(text);
    result += '\'';
    return result;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// A whole field that is an integer of int's range.
bool readId(std::string_view field, int* id) {
    long long value = 0;
    if (!readInteger(field, &value) || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *id = static_cast<int>(value);
    return true;
}

// The ids of the projection's files: integers, or with names the names of
// the run's vertices, numbered 0, 1, ... as they are first read. Read
// partition.tsv's ids first, and the numbers keep the run's order of the
// vertices (partition.tsv is sorted by the numbers the run gave the names).
class VertexIds {
public:
    explicit VertexIds(bool names) : m_names(names) {}
    bool names() const { return m_names; }

    // The id field holds: false for one that is no integer of int's range
    // (without names; with names any field is one, a new name getting the
    // next number).
    bool read(std::string_view field, int* id) {
        if (!m_names) {
            return readId(field, id);
        }
        const auto [found, added] = m_number.try_emplace(std::string(field), static_cast<int>(m_name.size()));
        if (added) {
            m_name.push_back(&found->first);
        }
        *id = found->second;
        return true;
    }
    // With names, whether field is a name already read.
    bool known(std::string_view field) const { return m_number.count(std::string(field)) != 0; }
    std::size_t count() const { return m_name.size(); }

    // The id as the files spell it, and as a message does.
    std::string_view nameOf(int id) const { return *m_name[static_cast<std::size_t>(id)]; }
    std::string spell(int id) const { return m_names ? printable(nameOf(id)) : std::to_string(id); }

private:
    bool m_names;
    // A node's key stays where it is: m_name points at the keys.
    std::unordered_map<std::string, int> m_number;
    std::vector<const std::string*> m_name;
};

// One input of the projection, read whole; its lines' faults are reported
// as "cannot read ROLE 'PATH': line K: WHY".
class InputFile {
public:
    InputFile(std::string role, std::string path)
        : m_role(std::move(role)), m_path(std::move(path)), m_input(m_path) {}

    // False, with the fault reported, when the file could not be read whole.
    bool read() const {
        if (!m_input.isOpen()) {
            reportFileError("cannot open", m_role, m_path, m_input.openError());
            return false;
        }
        if (m_input.readError() != 0) {
            reportFileError("cannot read", m_role, m_path, m_input.readError());
            return false;
        }
        if (const TextFault fault = m_input.fault(); fault != TextFault::none) {
            reportError(head() + ": " + describeTextFault(fault, m_input.readBound()));
            return false;
        }
        return true;
    }
    std::string_view text() const { return m_input.text(); }
    bool fail(long long line, const std::string& why) const {
        reportError(head() + ": line " + std::to_string(line) + ": " + why);
        return false;
    }
    const std::string& path() const { return m_path; }

private:
    std::string head() const { return "cannot read " + m_role + " " + quoted(m_path); }

    std::string m_role;
    std::string m_path;
    InputText m_input;
};

// The fields of a line, as the edge lines split them.
struct Fields {
    std::string_view first;
    std::string_view second;
    bool more = false;  // a third field
    int count() const { return more ? 3 : !second.empty() ? 2 : 1; }
};

Fields fieldsOf(std::string_view line) {
    return {edgeLineField(line, 0), edgeLineField(line, 1), !edgeLineField(line, 2).empty()};
}

// partition.tsv: the input vertices, increasing, and the top-level vertex
// each belongs to.
struct PartitionFile {
    std::vector<int> ids;
    std::vector<int> tops;
};

bool readPartitionFile(const std::string& path, VertexIds* ids, PartitionFile* partition) {
    const InputFile file("partition file", path);
    if (!file.read()) {
        return false;
    }
    // With names, the tops are numbered after every id, so that the ids'
    // numbers follow partition.tsv's lines.
    std::vector<std::string_view> namedTops;
    TextLines lines(file.text());
    for (std::string_view line; lines.next(&line);) {
        if (isSkippedLine(line)) {
            continue;
        }
        const Fields fields = fieldsOf(line);
        int id = 0;
        int top = 0;
        const std::size_t before = ids->count();
        if (fields.count() != 2 || !ids->read(fields.first, &id) ||
            (!ids->names() && !readId(fields.second, &top))) {
            return file.fail(lines.number(), quotedField(line) + " is no line ID<TAB>TOP");
        }
        if (ids->names() && ids->count() == before) {
            return file.fail(lines.number(), "vertex " + ids->spell(id) + " is listed again");
        }
        if (!ids->names() && !partition->ids.empty() && id <= partition->ids.back()) {
            return file.fail(lines.number(),
                             "id " + std::to_string(id) + " does not follow the ids before it");
        }
        partition->ids.push_back(id);
        if (ids->names()) {
            namedTops.push_back(fields.second);
        } else {
            partition->tops.push_back(top);
        }
    }
    for (const std::string_view name : namedTops) {
        ids->read(name, &partition->tops.emplace_back());
    }
    return true;
}

// partition.part: one block a line.
bool readBlocks(const std::string& path, std::vector<long long>* blocks) {
    const InputFile file("partition part file", path);
    if (!file.read()) {
        return false;
    }
    TextLines lines(file.text());
    for (std::string_view line; lines.next(&line);) {
        if (isSkippedLine(line)) {
            continue;
        }
        const Fields fields = fieldsOf(line);
        long long block = 0;
        if (fields.count() != 1 || !readInteger(fields.first, &block) || block < 0) {
            return file.fail(lines.number(), quotedField(line) + " is no block number");
        }
        blocks->push_back(block);
    }
    return true;
}

// The top-level vertex of each vertex 1..n of a METIS input, from
// partition.tsv (a vertex it does not hold has no neighbour: a cluster of
// its own), checked against partition.part's blocks: one block for each
// top-level vertex and one top-level vertex for each block, or the two files
// are of different runs.
bool metisTops(const ProjectArguments& arguments, const PartitionFile& partition,
               const std::vector<long long>& blocks, std::vector<int>* tops) {
    const auto n = static_cast<long long>(blocks.size());
    const auto mismatch = [&](long long vertex) {
        reportError("cannot project onto " + quoted(arguments.outputDirectory) +
                    ": partition.part and partition.tsv disagree at input vertex " + std::to_string(vertex) +
                    "; they are not of one run");
        return false;
    };
    std::vector<int> topOfBlock(blocks.size(), 0);
    std::vector<long long> blockOfTop(blocks.size() + 1, -1);
    std::size_t next = 0;
    for (long long vertex = 1; vertex <= n; ++vertex) {
        int top = static_cast<int>(vertex);
        if (next < partition.ids.size() && partition.ids[next] == vertex) {
            top = partition.tops[next++];
        } else if (next < partition.ids.size() && partition.ids[next] < vertex) {
            return mismatch(partition.ids[next]);
        }
        const long long block = blocks[static_cast<std::size_t>(vertex - 1)];
        if (top < 1 || top > n || block >= n) {
            return mismatch(vertex);
        }
        int& blockTop = topOfBlock[static_cast<std::size_t>(block)];
        long long& topBlock = blockOfTop[static_cast<std::size_t>(top)];
        if ((blockTop != 0 && blockTop != top) || (topBlock != -1 && topBlock != block)) {
            return mismatch(vertex);
        }
        blockTop = top;
        topBlock = block;
        tops->push_back(top);
    }
    if (next < partition.ids.size()) {
        return mismatch(partition.ids[next]);
    }
    return true;
}

// A level's map file as (member, representative) pairs, sorted by member.
// With names, a member that is no name read so far is taken with the
// members after it, up to a name (a name may hold commas).
bool readMapFile(const std::string& path, int number, VertexIds* ids,
                 std::vector<std::pair<int, int>>* pairs) {
    const InputFile named("level " + std::to_string(number) + " map file", path);
    if (!named.read()) {
        return false;
    }
    TextLines lines(named.text());
    for (std::string_view line; lines.next(&line);) {
        if (isSkippedLine(line)) {
            continue;
        }
        int representative = 0;
        const std::string_view members = edgeLineField(line, 2);
        if (!ids->read(edgeLineField(line, 0), &representative) || edgeLineField(line, 1) != ":" ||
            !edgeLineField(line, 3).empty()) {
            return named.fail(lines.number(), quotedField(line) + " is no line 'ID : MEMBER,MEMBER,...,'");
        }
        const auto commaAfter = [&members](std::size_t at) {
            return std::min(members.find(',', at), members.size());
        };
        std::size_t start = 0;
        while (start < members.size()) {
            std::size_t comma = commaAfter(start);
            if (ids->names() && !ids->known(members.substr(start, comma - start))) {
                for (std::size_t longer = comma; longer < members.size();) {
                    longer = commaAfter(longer + 1);
                    if (ids->known(members.substr(start, longer - start))) {
                        comma = longer;
                        break;
                    }
                }
            }
            int member = 0;
            if (!ids->read(members.substr(start, comma - start), &member)) {
                return named.fail(lines.number(),
                                  quotedField(line) + " is no line 'ID : MEMBER,MEMBER,...,'");
            }
            pairs->emplace_back(member, representative);
            start = comma + 1;
        }
    }
    std::sort(pairs->begin(), pairs->end());
    return true;
}

// The level whose clusters partition.tsv lists: the first K for which the
// maps of levels 1 to K compose to it (each level contracts, so no later
// one does); nullopt when none does, as after a run into a folder that
// holds other runs' maps only. readable says whether the maps could be read.
std::optional<int> topLevel(const ProjectArguments& arguments, const PartitionFile& partition, VertexIds* ids,
                            bool* readable) {
    *readable = true;
    std::vector<int> clusters = partition.ids;
    for (int level = 0;; ++level) {
        if (clusters == partition.tops) {
            return level;
        }
        const std::string path =
            joinPath(arguments.outputDirectory, "level-" + std::to_string(level + 1) + ".map");
        if (level >= kMaxLevels || !exists(path)) {
            return std::nullopt;
        }
        std::vector<std::pair<int, int>> map;
        if (!readMapFile(path, level + 1, ids, &map)) {
            *readable = false;
            return std::nullopt;
        }
        for (int& cluster : clusters) {
            const auto found =
                std::lower_bound(map.begin(), map.end(), std::pair<int, int>(cluster, INT_MIN));
            if (found != map.end() && found->first == cluster) {
                cluster = found->second;
            }
        }
    }
}

// The top-level vertices a labelling names: sorted, each once.
struct TopLevel {
    std::vector<int> vertices;
    std::optional<std::size_t> indexOf(int id) const {
        const auto found = std::lower_bound(vertices.begin(), vertices.end(), id);
        if (found == vertices.end() || *found != id) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(found - vertices.begin());
    }
};

// The top-level vertices in the order of the lines of a .part of the top
// level's METIS file: that of its id file, level-L.ids (one id a line, or
// the line's number and the id), when the folder holds one; else
// increasing ids (with names, partition.tsv's order of the names).
bool partOrder(const ProjectArguments& arguments, const PartitionFile& partition, const TopLevel& top,
               VertexIds* ids, std::vector<int>* order) {
    bool readable = true;
    const std::optional<int> level = topLevel(arguments, partition, ids, &readable);
    if (!readable) {
        return false;
    }
    const std::string path = level ? joinPath(arguments.outputDirectory, metisIdFileName(*level)) : "";
    if (!level || *level == 0 || !exists(path)) {
        *order = top.vertices;
        return true;
    }
    const InputFile file("METIS id file", path);
    if (!file.read()) {
        return false;
    }
    std::vector<long long> lineOf(top.vertices.size(), 0);
    TextLines lines(file.text());
    for (std::string_view line; lines.next(&line);) {
        if (isSkippedLine(line)) {
            continue;
        }
        const Fields fields = fieldsOf(line);
        int id = 0;
        long long number = 0;
        const bool numbered = fields.count() == 2;
        if (fields.more || !ids->read(numbered ? fields.second : fields.first, &id) ||
            (numbered &&
             (!readInteger(fields.first, &number) || number != static_cast<long long>(order->size()) + 1))) {
            return file.fail(lines.number(), quotedField(line) + " is no id of METIS vertex " +
                                                 std::to_string(order->size() + 1));
        }
        const std::optional<std::size_t> index = top.indexOf(id);
        if (!index) {
            return file.fail(lines.number(), ids->spell(id) + " is no top-level vertex");
        }
        if (lineOf[*index] != 0) {
            return file.fail(lines.number(), ids->spell(id) + " is listed again (first on line " +
                                                 std::to_string(lineOf[*index]) + ")");
        }
        lineOf[*index] = lines.number();
        order->push_back(id);
    }
    return true;
}

// Each top-level vertex's label, read from the labels file: lines ID LABEL,
// or one label a line in partOrder's order, as its first line shows.
bool readLabels(const ProjectArguments& arguments, const InputFile& file, const PartitionFile& partition,
                const TopLevel& top, VertexIds* ids, std::vector<std::string_view>* labels) {
    std::vector<long long> lineOf(top.vertices.size(), 0);
    labels->assign(top.vertices.size(), {});
    TextLines lines(file.text());
    int form = 0;  // fields a line: 2 for ID LABEL, 1 for a .part
    long long firstLine = 0;
    std::vector<int> order;
    std::size_t position = 0;  // of the next .part line in order
    for (std::string_view line; lines.next(&line);) {
        if (isSkippedLine(line)) {
            continue;
        }
        const long long number = lines.number();
        const Fields fields = fieldsOf(line);
        if (fields.more) {
            return file.fail(number, quotedField(line) +
                                         " has more than two fields; lines ID LABEL, or one label a "
                                         "line, were expected");
        }
        if (form == 0) {
            form = fields.count();
            firstLine = number;
            if (form == 1 && !partOrder(arguments, partition, top, ids, &order)) {
                return false;
            }
        } else if (fields.count() != form) {
            return file.fail(number, quotedField(line) +
                                         (form == 2 ? " is no line ID LABEL" : " is no one label") +
                                         ", as line " + std::to_string(firstLine) + " is");
        }
        int id = 0;
        if (form == 1) {
            if (position == order.size()) {
                return file.fail(
                    number, "a label beyond the top level's " + std::to_string(order.size()) + " vertices");
            }
            id = order[position++];
        } else if (!ids->read(fields.first, &id)) {
            return file.fail(number, "the id " + quotedField(fields.first) + " is no integer");
        }
        const std::optional<std::size_t> index = top.indexOf(id);
        if (!index) {
            return file.fail(number, ids->spell(id) + " is no top-level vertex");
        }
        if (lineOf[*index] != 0) {
            return file.fail(number, "vertex " + ids->spell(id) + " is labelled again (first on line " +
                                         std::to_string(lineOf[*index]) + ")");
        }
        lineOf[*index] = number;
        (*labels)[*index] = form == 2 ? fields.second : fields.first;
    }
    for (std::size_t i = 0; i < top.vertices.size(); ++i) {
        if (lineOf[i] == 0) {
            reportError("labels file " + quoted(file.path()) + " has no label for top-level vertex " +
                        ids->spell(top.vertices[i]));
            return false;
        }
    }
    return true;
}

// Every input vertex's label: in partition.tsv's order, ID<TAB>LABEL, or,
// for a METIS input, one label a line for its vertices 1..n.
void writeProjection(std::ostream& out, const PartitionFile& partition, const std::vector<int>& metisTops,
                     bool metis, const TopLevel& top, const VertexIds& ids,
                     const std::vector<std::string_view>& labels) {
    LineWriter line(out);
    const auto labelOf = [&](int cluster) { return labels[*top.indexOf(cluster)]; };
    if (metis) {
        for (const int cluster : metisTops) {
            line.text(labelOf(cluster)).endLine();
        }
        return;
    }
    for (std::size_t i = 0; i < partition.ids.size(); ++i) {
        if (ids.names()) {
            line.text(ids.nameOf(partition.ids[i]));
        } else {
            line.id(partition.ids[i]);
        }
        line.tab().text(labelOf(partition.tops[i])).endLine();
    }
}

}  // namespace

bool asksForProjection(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--project" || argument.substr(0, 10) == "--project=") {
            return true;
        }
    }
    return false;
}

ProjectCommand parseProjectArguments(int argc, const char* const* argv) {
    ProjectCommand command;
    const auto problem = [&command](std::string why) {
        command.problem = std::move(why);
        return command;
    };
    std::vector<std::string> positional;
    bool projectSeen = false;
    bool outputSeen = false;
    bool namesSeen = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        const bool shortOutput = argument == "-o";
        if (shortOutput) {
            argument = "--output";
        } else if (argument.size() < 2 || argument.substr(0, 2) != "--") {
            positional.emplace_back(argument);
            continue;
        }
        std::optional<std::string_view> attached;
        if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            attached = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        if (argument == "--names") {
            if (attached) {
                return problem("option '--names' takes no value");
            }
            if (namesSeen) {
                return problem("option '--names' given twice");
            }
            namesSeen = true;
            command.arguments.names = true;
            continue;
        }
        bool& seen = argument == "--project" ? projectSeen : outputSeen;
        if (argument != "--project" && argument != "--output") {
            return problem("option " + quoted(argument) + " is not read with --project");
        }
        const std::string spelled = quoted(shortOutput ? "-o" : argument);
        if (seen) {
            return problem("option " + spelled + " given twice");
        }
        seen = true;
        if (!attached && i + 1 >= argc) {
            return problem("option " + spelled + " needs a value");
        }
        const std::string_view value = attached ? *attached : std::string_view(argv[++i]);
        if (value.empty()) {
            return problem("option " + spelled + " needs a value");
        }
        (argument == "--project" ? command.arguments.outputDirectory : command.arguments.outputPath) = value;
    }
    if (positional.size() != 1) {
        return problem("");
    }
    command.arguments.labelsPath = positional[0];
    if (command.arguments.outputPath == "-") {
        command.arguments.outputPath.clear();
    }
    command.ok = true;
    return command;
}

void writeMetisPartition(std::ostream& out, const Partition& partition, long long vertices) {
    const std::span<const int> ids = partition.getIds();
    const std::span<const int> representatives = partition.getRepresentatives();
    // Representatives are ids of the input, 1..vertices for a METIS file.
    std::vector<long long> blockOf(static_cast<std::size_t>(vertices) + 1, -1);
    long long blocks = 0;
    std::size_t next = 0;
    LineWriter line(out);
    for (long long vertex = 1; vertex <= vertices; ++vertex) {
        long long cluster = vertex;
        if (next < ids.size() && ids[next] == vertex) {
            cluster = representatives[next++];
        }
        long long& block = blockOf[static_cast<std::size_t>(cluster)];
        if (block < 0) {
            block = blocks++;
        }
        line.id(block).endLine();
    }
}

int runProjection(const ProjectArguments& arguments) {
    // The output path first, before any input is read.
    const OutputTarget target{"projection file", arguments.outputPath};
    OutputOptions options;
    options.removeTemporariesOnSignal = true;
    if (!arguments.outputPath.empty() && !checkOutputTargets(std::span(&target, 1), &options.baseline)) {
        return 2;
    }
    VertexIds ids(arguments.names);
    PartitionFile partition;
    if (!readPartitionFile(joinPath(arguments.outputDirectory, "partition.tsv"), &ids, &partition)) {
        return 2;
    }
    // A METIS input has no names: with names, a partition.part is an
    // earlier run's.
    const std::string partPath = joinPath(arguments.outputDirectory, "partition.part");
    const bool metis = !arguments.names && exists(partPath);
    std::vector<int> tops;
    if (metis) {
        std::vector<long long> blocks;
        if (!readBlocks(partPath, &blocks) || !metisTops(arguments, partition, blocks, &tops)) {
            return 2;
        }
    }
    TopLevel top;
    top.vertices = metis ? tops : partition.tops;
    std::sort(top.vertices.begin(), top.vertices.end());
    top.vertices.erase(std::unique(top.vertices.begin(), top.vertices.end()), top.vertices.end());

    const InputFile labelsFile("labels file", arguments.labelsPath);
    std::vector<std::string_view> labels;
    if (!labelsFile.read() || !readLabels(arguments, labelsFile, partition, top, &ids, &labels)) {
        return 2;
    }
    const auto write = [&](std::ostream& out) {
        writeProjection(out, partition, tops, metis, top, ids, labels);
    };
    if (arguments.outputPath.empty()) {
        write(std::cout);
        std::cout.flush();
        return 0;
    }
    const OutputJob job{target, write};
    return writeOutputFiles(std::span(&job, 1), options) ? 0 : 2;
}

}  // namespace coarsen
