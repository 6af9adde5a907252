#pragma once
// The table of the loader's test module (lazy_module_test.cpp).
struct SampleTable {
    int (*twice)(int);
};
