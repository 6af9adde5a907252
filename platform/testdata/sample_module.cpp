// A module for the loader's tests: one entry answering a table.
#include "platform/testdata/sample_module.h"

namespace {
int twice(int x) {
    return 2 * x;
}
const SampleTable table{twice};
}  // namespace

extern "C" const SampleTable* cv_sample_module() {
    return &table;
}
