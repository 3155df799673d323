"""The error that bad input or bad usage raises."""


class InputError(Exception):
    """Bad usage or bad input: reported as it is, exit status 2.

    The message names where the fault is: the file, line and column, the
    key, or the option.
    """
