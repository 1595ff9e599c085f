# SPDX-License-Identifier: Apache-2.0
"""The module's names: snake_case for every module function, the published
CamelCase names kept as the same functions, and result 0 named."""

import zaq
from zaq import _zaq

CAMEL_TO_SNAKE = {
    "TableFileKey": "table_file_key",
    "SetTableFileKey": "set_table_file_key",
    "ResetTableFileKey": "reset_table_file_key",
    "LegacyHostDescription": "legacy_host_description",
    "ParseActionLine": "parse_action_line",
    "LinkNameFault": "link_name_fault",
    "ParseSchedulLine": "parse_schedul_line",
    "CompareNamesNoCase": "compare_names_no_case",
}


def module_functions():
    return {n: getattr(zaq, n) for n in dir(zaq)
            if not n.startswith("_") and callable(getattr(zaq, n)) and not isinstance(getattr(zaq, n), type)}


def test_every_module_function_has_a_snake_case_name_and_the_published_ones_stay():
    functions = module_functions()
    for name, function in functions.items():
        own = getattr(function, "__name__", name)
        assert own == own.lower(), f"zaq.{name} is {own}, not a snake_case name"
        assert own in functions, f"zaq.{name} has no name of its own in the module"
    for camel, snake in CAMEL_TO_SNAKE.items():
        assert getattr(zaq, camel) is getattr(zaq, snake)
        # The docstring names both.
        assert camel in getattr(zaq, snake).__doc__
    assert sorted(n for n, f in functions.items() if f.__name__ != n) == sorted(CAMEL_TO_SNAKE)


def test_an_alias_works_as_its_function():
    zaq.set_table_file_key("k1")
    try:
        assert zaq.TableFileKey() == "k1"
        zaq.SetTableFileKey("k2")
        assert zaq.table_file_key() == "k2"
    finally:
        zaq.reset_table_file_key()
    assert zaq.CompareNamesNoCase("abc", "ABD") < 0 and zaq.compare_names_no_case("B", "a") > 0


def test_password_is_one_class_under_both_names():
    assert zaq.PassWord is zaq.Password and zaq.Password.__name__ == "Password"


def test_result_zero_has_its_name():
    assert zaq.ZAQ_OK == 0
    assert zaq.describe(0) == "ZAQ_OK (0): success"
    assert zaq.code_info(0) == ("ZAQ_OK", "success")
    # The other codes are described as before.
    assert zaq.describe(zaq.ZAQ_E_NO_FILE).startswith("ZAQ_E_NO_FILE (0x")
    assert zaq.describe(0x80049999) == "0x80049999 (unknown code)"
    assert zaq.code_info(12345) is None
