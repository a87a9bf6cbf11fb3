# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors

# tsl2581_readable_names(TARGET LABEL): a test, labelled LABEL, that the
# GoogleTest program TARGET lists every parameterised case with its value as
# text. GoogleTest shows a type without a printer (PrintTo or operator<<) as
# its bytes, "N-byte object <...>", pointers among them, so that a failure's
# report would differ from build to build; a C string outside the terse
# printer shows its address ("pointing to").
function(tsl2581_readable_names target label)
  add_test(NAME ${target}.prints_every_parameter_as_text COMMAND ${target} --gtest_list_tests)
  set_tests_properties(${target}.prints_every_parameter_as_text PROPERTIES
    LABELS ${label} FAIL_REGULAR_EXPRESSION "byte object;pointing to")
endfunction()
