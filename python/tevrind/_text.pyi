# Columns of numbers to and from text, for the tevrind command (src/python_text.cpp).
import numpy as np

def repr(values: np.ndarray, /) -> list[str]: ...  # float64, 1-D contiguous -> repr() of each
def parse(cells: list[str], out: np.ndarray, /) -> bool: ...  # False at the first non-number
