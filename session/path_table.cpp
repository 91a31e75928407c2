// The adapter path table: the adapters that pages may load, named by a path
// id or by their folder and name.
#include <strings.h>

#include "session_names.h"
#include "session_table.h"
#include "buffers.h"
#include "console.h"

namespace {

struct PathRow {
    const char* pathId;
    const char* folder;
    const char* name;
};

// Two rows share one name under both folders; two differ only in letter
// case, which the file system of the target ignores.
const PathRow kPathTable[] = {
    {"5C1A0152E47E64CAFC85563013A88D0A", "WEBATM", "CardReader"},
    {"84F238A42514FD10EAD22916E79378D9", "TOOLKIT", "CardReader"},
    {"A678AE2F7231F864AC2601D52062A8DE", "TOOLKIT", "SignPad"},
    {"130D84BEF1E048E2699C6A23EC809319", "TOOLKIT", "SIGNPAD"},
};

// The path table reports under the queue's name.
const char* const kTableSource = "KorvidaneQueue";

const PathRow* rowOfPathId(const char* pathId) {
    for (const PathRow& row : kPathTable) {
        if (strcasecmp(row.pathId, pathId) == 0) return &row;
    }
    return nullptr;
}

void showRow(const PathRow& row, bool matched) {
    if (matched) {
        printfColorLine("Path table compare: ", "Success");
        printfColorLine("Lib: ", row.folder);
        printfColorLine("Component: ", row.name);
        return;
    }
    printfColorWarningLine("Path table compare: ", "Fail");
    printfColorWarningLine("Lib: ", row.folder);
    printfColorWarningLine("Component: ", row.name);
}

}  // namespace

void KorvidaneSession_searchPathTable(const char* pathId, char* folder, char* name) {
    if (pathId == nullptr) return reportNullParameter("PathID", kTableSource, __LINE__);
    if (folder == nullptr) return reportNullParameter("LibDir", kTableSource, __LINE__);
    if (name == nullptr) return reportNullParameter("ComName", kTableSource, __LINE__);
    const PathRow* row = rowOfPathId(pathId);
    if (row == nullptr) return;
    ArrayCopy(folder, KORVIDANE_NAME_FIELD_CAPACITY, row->folder);
    ArrayCopy(name, KORVIDANE_NAME_FIELD_CAPACITY, row->name);
}

bool KorvidaneSession_isInPathTable(const char* folder, const char* name) {
    if (folder == nullptr) {
        reportNullParameter("LibDir", kTableSource, __LINE__);
        return false;
    }
    if (name == nullptr) {
        reportNullParameter("ComName", kTableSource, __LINE__);
        return false;
    }
    for (const PathRow& row : kPathTable) {
        const bool matched = strcasecmp(row.folder, folder) == 0 && strcasecmp(row.name, name) == 0;
        showRow(row, matched);
        if (matched) return true;
    }
    return false;
}

bool KorvidaneSession_isPathId(const char* pathId) {
    return pathId != nullptr && rowOfPathId(pathId) != nullptr;
}
