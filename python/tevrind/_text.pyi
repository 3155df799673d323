# Columns of numbers to and from text, for the tevrind command (src/python_text.cpp).
import numpy as np

# float64, 1-D contiguous -> repr() of each
def repr(values: np.ndarray, /) -> list[str]: ...

# rows[i][index] into out[i]; False at the first that is not a finite number
def parse(rows: list[list[str]], index: int, out: np.ndarray, /) -> bool: ...

# texts[i] + the cells of row i of the columns between delimiters + "\n", for every i
def join(texts: list[str], columns: list[np.ndarray | list[str]], delimiter: str, /) -> str: ...

# each line of block (its LF or CR LF left out) + the cells of row i of the columns between
# delimiters + b"\n", in UTF-8, into out (grown as needed); as many lines as the columns have
# cells; the bytes written
def join_lines(block: bytes, columns: list[np.ndarray | list[str]], delimiter: str,
               out: bytearray, /) -> int: ...
