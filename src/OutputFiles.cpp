// The outputs of a run as one change; the parts are in OutputPlan (where each
// output goes), OutputFile (one output and its temporary file), OutputCommit
// (the exchange and its undoing) and SignalCleanup (what a signal removes).

#include "OutputFiles.h"

#include <unistd.h>

#include <sstream>
#include <utility>
#include <vector>

#include "Diagnostics.h"
#include "OutputCommit.h"
#include "OutputFile.h"
#include "OutputPlan.h"
#include "Progress.h"
#include "SignalCleanup.h"

namespace coarsen {

using namespace detail;

struct OutputSet::State {
    explicit State(const OutputOptions& given) : options(given), cleanup(given.removeTemporariesOnSignal) {
        if (!options.createdFolder.empty()) {
            const TableSection section;
            listFolder(options.createdFolder.c_str());
        }
    }
    ~State() {
        files.clear();
        if (!options.createdFolder.empty()) {
            const TableSection section;
            unlistFolder(options.createdFolder.c_str());
            if (!committed) {
                // Empty once the temporary files are gone; else it stays.
                ::rmdir(options.createdFolder.c_str());
            }
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    OutputOptions options;
    // Declared before the files, so that the handler outlives every temporary file.
    SignalCleanup cleanup;
    std::vector<std::unique_ptr<OutputFile>> files;
    bool ok = true;
    bool committed = false;
};

OutputSet::OutputSet(const OutputOptions& options) : m_state(std::make_unique<State>(options)) {}

OutputSet::~OutputSet() = default;

bool OutputSet::check(std::span<const OutputTarget> targets) {
    return checkOutputTargets(targets, &m_state->options.baseline);
}

bool OutputSet::add(std::span<const OutputJob> jobs, bool holdFifoContent) {
    State& state = *m_state;
    if (!state.ok) {
        return false;
    }
    Progress* const progress = state.options.progress;
    const auto clearProgress = [progress] {
        if (progress != nullptr) {
            progress->clear();
        }
    };
    // The paths again: one may have changed while the inputs were read.
    std::vector<OutputTarget> targets;
    std::vector<std::optional<FileIdentity>> identities;
    for (const auto& file : state.files) {
        targets.push_back(file->target());
        identities.push_back(file->plan().identity);
    }
    const std::size_t earlier = state.files.size();
    std::vector<std::optional<Plan>> plans;
    bool ok = true;
    for (const OutputJob& job : jobs) {
        targets.push_back(job.target);
        plans.push_back(planOutput(job.target.path, [&](std::string_view action, int error) {
            clearProgress();
            reportFileError(action, job.target.role, job.target.path, error);
        }));
        ok = ok && plans.back().has_value();
        identities.push_back(plans.back() ? plans.back()->identity : std::nullopt);
    }
    clearProgress();
    // Pairs among the earlier outputs were reported when they were added.
    std::vector<bool> reported(jobs.size(), false);
    for (std::size_t later = earlier; later < targets.size(); ++later) {
        for (std::size_t other = 0; other < later; ++other) {
            if (identities[later] && identities[other] && *identities[later] == *identities[other]) {
                reportSameFile(targets[later], targets[other]);
                reported[later - earlier] = true;
                ok = false;
                break;
            }
        }
    }
    // Each must still lead where it led before anything was read.
    if (const StartingPlans* const start = state.options.baseline.plans.get(); start != nullptr) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const Plan* const first = start->find(jobs[i].target.path);
            if (plans[i] && !reported[i] && first != nullptr && !leadsToSameFile(*first, *plans[i])) {
                reportLeadsElsewhere(jobs[i].target);
                ok = false;
            }
        }
    }
    if (!ok) {
        state.ok = false;
        return false;
    }

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        OutputJob job = jobs[i];
        if (holdFifoContent && plans[i]->placement == Placement::Fifo) {
            std::ostringstream content;
            job.write(content);
            job.write = [text = std::move(content).str()](std::ostream& out) {
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                out.flush();
            };
        }
        state.files.push_back(std::make_unique<OutputFile>(std::move(job), std::move(*plans[i]), progress));
    }
    // Every new output but the FIFOs is opened, then each that opened is
    // written, even after a failure, so that one run names every fault.
    for (std::size_t i = earlier; i < state.files.size(); ++i) {
        if (state.files[i]->placement() != Placement::Fifo) {
            ok = state.files[i]->open() && ok;
        }
    }
    for (std::size_t i = earlier; i < state.files.size(); ++i) {
        if (state.files[i]->isOpen()) {
            state.files[i]->write();
            ok = state.files[i]->close() && ok;
        }
    }
    state.ok = ok;
    return ok;
}

void OutputSet::removeLast() {
    if (!m_state->files.empty()) {
        m_state->files.pop_back();
    }
}

bool OutputSet::commit() {
    State& state = *m_state;
    // Opening a FIFO waits for its reader: only once everything else succeeded.
    for (const auto& file : state.files) {
        if (state.ok && file->placement() == Placement::Fifo) {
            state.ok = file->open();
            if (state.ok) {
                file->write();
                state.ok = file->close();
            }
        }
    }
    state.ok = state.ok && commitOutputFiles(state.files);
    if (state.ok) {
        state.committed = true;
        if (!state.options.createdFolder.empty()) {
            const TableSection section;
            unlistFolder(state.options.createdFolder.c_str());
        }
    }
    return state.ok;
}

bool writeOutputFiles(std::span<const OutputJob> jobs, const OutputOptions& options) {
    OutputSet outputs(options);
    return outputs.add(jobs) && outputs.commit();
}

}  // namespace coarsen
