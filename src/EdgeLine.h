#pragma once

// The edge line is the one text format of every edge-list file: three fields
// (first id, second id, weight), one line per edge. Writers separate them by
// one tab; readers take any run of spaces and tabs, as the edge lists of
// other tools have them, and skip comment lines and empty lines. Reading and
// writing of edge lines, and the number conversions they use, live in these
// parts and nowhere else: NumberText.h (ids and weights as text, both ways),
// EdgeLineParse.h (the fields of a line), InputText.h (an input file's text),
// Decompress.h (compressed input decoded) and ChunkedReader.h (a file read in
// parallel chunks).

#include "ChunkedReader.h"
#include "EdgeLineParse.h"
#include "InputText.h"
#include "NumberText.h"
