# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
include(GoogleTest)

# tsl2581_discover_tests(TARGET LABEL): the cases of the GoogleTest program
# TARGET as ctest's tests, labelled LABEL, with readable and stable names.
#
# NO_PRETTY_VALUES: a ctest name is the test's own, Suite/Fixture.test/case,
# without GoogleTest's "  # GetParam() = ..." after it; the case's printer
# still shows the value in GoogleTest's output and --gtest_list_tests.
#
# One test more, TARGET.prints_every_parameter_as_text, fails where the
# program lists a parameterised case's value that is not text. GoogleTest
# shows a type without a printer (PrintTo or operator<<) as its bytes,
# "N-byte object <...>", pointers among them, so that a failure's report
# would differ from build to build; a C string outside the terse printer
# shows its address ("pointing to").
function(tsl2581_discover_tests target label)
  gtest_discover_tests(${target} NO_PRETTY_VALUES PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  add_test(NAME ${target}.prints_every_parameter_as_text COMMAND ${target} --gtest_list_tests)
  set_tests_properties(${target}.prints_every_parameter_as_text PROPERTIES
    LABELS ${label} FAIL_REGULAR_EXPRESSION "byte object;pointing to")
endfunction()
