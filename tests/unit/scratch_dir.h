/*
 * Gives each fixture derived from it a directory under unit-scratch in the build tree, named after
 * the running test. SetUp clears leftovers from an earlier run before creating it. read returns a
 * file's whole contents as a string.
 */
#pragma once
// A fresh directory of the test's own in the build tree, removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(TAVIMOR_BINARY_DIR) / "unit-scratch" /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
};
