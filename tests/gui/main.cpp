// Entry of the windowed tests: GTK is set up once per process, before any case.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!testing::FLAGS_gtest_list_tests && !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "the windowed tests need a display (run them under Xvfb)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
