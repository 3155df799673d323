"""The reference's directed rounding, against what IEEE-754 requires of it.

Round to nearest must give what this machine's doubles give (Python floats
round to nearest); in every direction the result must lie on the right side
of the exact value and next to it.  Runs with unittest or pytest.
"""

import math
import random
import unittest
from fractions import Fraction

import reference as ref

MAX = ref.MAX_FINITE
TINY = 5e-324
DIRECTED = ["upward", "downward", "toward-zero"]


def operands(count):
    """Pairs spread over every binade, with subnormals and neighbours of
    overflow, and a few where the operation is exact."""
    rng = random.Random(8)
    edges = [0.0, -0.0, TINY, -TINY, 2.2250738585072014e-308, MAX, -MAX, 1.0, 3.0, 0.1]
    for _ in range(count):
        a, b = (rng.choice(edges) if rng.random() < 0.1 else
                math.ldexp(rng.uniform(-1.0, 1.0), rng.randint(-1080, 1024)) for _ in "ab")
        yield a, b


class DirectedRounding(unittest.TestCase):
    OPERATIONS = {
        "add": (ref.add, lambda a, b: a + b, Fraction.__add__),
        "mul": (ref.mul, lambda a, b: a * b, Fraction.__mul__),
        "div": (ref.div, lambda a, b: a / b, Fraction.__truediv__),
    }

    def test_brackets_the_exact_value(self):
        for op, (rounded, native, exact) in self.OPERATIONS.items():
            for a, b in operands(3000):
                if op == "div" and b == 0.0:
                    continue
                with self.subTest(op=op, a=a, b=b):
                    self.check(lambda r: rounded(a, b, r), native(a, b),
                               exact(Fraction(a), Fraction(b)))

    def test_square_root(self):
        rng = random.Random(9)
        for _ in range(3000):
            x = math.ldexp(rng.random(), rng.randint(-1074, 1024))
            with self.subTest(x=x):
                self.check(lambda r: ref.sqrt(x, r), math.sqrt(x), None, square=x)

    def check(self, rounded, nearest, exact, square=None):
        """nearest is the machine's result, exact the exact value; for a
        root, exact is None and square is the value whose root it is."""
        got = {r: rounded(r) for r in ref.ROUNDINGS}
        self.assertEqual(got["nearest"].hex(), nearest.hex())
        up, down = got["upward"], got["downward"]
        if exact == 0:
            return  # signed zeros: see test_edges
        # down <= exact <= up, with no double in between; an overflow is
        # infinite on one side only.
        if square is None:
            self.assertTrue(math.isinf(down) or Fraction(down) <= exact)
            self.assertTrue(math.isinf(up) or Fraction(up) >= exact)
        else:
            self.assertLessEqual(Fraction(down) ** 2, Fraction(square))
            self.assertGreaterEqual(Fraction(up) ** 2, Fraction(square))
        self.assertFalse(math.isinf(up) and math.isinf(down))
        self.assertIn(up, (down, math.nextafter(down, math.inf)))
        positive = square is not None or exact > 0
        self.assertEqual(got["toward-zero"], down if positive else up)

    def test_edges(self):
        # (operation, a, b, {direction: result}); hex compares signed zeros.
        table = [
            (ref.mul, MAX, 2.0, {"nearest": math.inf, "upward": math.inf,
                                 "downward": MAX, "toward-zero": MAX}),
            (ref.mul, -MAX, 2.0, {"nearest": -math.inf, "upward": -MAX,
                                  "downward": -math.inf, "toward-zero": -MAX}),
            (ref.add, MAX, MAX * 2**-53, {"nearest": math.inf, "upward": math.inf,
                                          "downward": MAX, "toward-zero": MAX}),
            (ref.mul, TINY, 0.5, {"nearest": 0.0, "upward": TINY,
                                  "downward": 0.0, "toward-zero": 0.0}),
            (ref.mul, -TINY, 0.75, {"nearest": -TINY, "upward": -0.0,
                                    "downward": -TINY, "toward-zero": -0.0}),
            (ref.div, 1.0, 3.0, {"nearest": 1 / 3, "upward": math.nextafter(1 / 3, 1),
                                 "downward": 1 / 3, "toward-zero": 1 / 3}),
            (ref.add, 1.5, -1.5, {"nearest": 0.0, "upward": 0.0,
                                  "downward": -0.0, "toward-zero": 0.0}),
            (ref.add, 0.0, -0.0, {"nearest": 0.0, "upward": 0.0,
                                  "downward": -0.0, "toward-zero": 0.0}),
            (ref.add, -0.0, -0.0, {r: -0.0 for r in ref.ROUNDINGS}),
            (ref.add, 1.0, 2.0**-53, {"nearest": 1.0, "upward": 1.0 + 2.0**-52,
                                      "downward": 1.0, "toward-zero": 1.0}),
            (ref.add, -1.0, -2.0**-53, {"nearest": -1.0, "upward": -1.0,
                                        "downward": -1.0 - 2.0**-52, "toward-zero": -1.0}),
        ]
        for op, a, b, want in table:
            for rounding, result in want.items():
                with self.subTest(op=op.__name__, a=a, b=b, rounding=rounding):
                    self.assertEqual(op(a, b, rounding).hex(), result.hex())

    def test_degenerate_operands(self):
        for r in ref.ROUNDINGS:
            with self.subTest(rounding=r):
                self.assertTrue(math.isnan(ref.add(math.inf, -math.inf, r)))
                self.assertTrue(math.isnan(ref.mul(0.0, math.inf, r)))
                self.assertTrue(math.isnan(ref.div(0.0, -0.0, r)))
                self.assertTrue(math.isnan(ref.div(math.inf, math.inf, r)))
                self.assertTrue(math.isnan(ref.sqrt(-TINY, r)))
                self.assertEqual(ref.div(-1.0, 0.0, r), -math.inf)
                self.assertEqual(ref.div(1.0, -math.inf, r).hex(), "-0x0.0p+0")
                self.assertEqual(ref.sqrt(-0.0, r).hex(), "-0x0.0p+0")
                self.assertEqual(ref.sqrt(math.inf, r), math.inf)


class Functions(unittest.TestCase):
    def test_directed_results_bracket_nearest(self):
        # Not a law for a whole formula, but the cases that differ between
        # directions must exist: a reference that ignored the direction
        # would pass everything else.
        case = [35.0, 20.0, 60.0, 0.01, 0.5, 0.5, 0.01, -0.002, 0.003, 0.004]
        results = {r: ref.calc_pO2(*case, rounding=r) for r in ref.ROUNDINGS}
        self.assertEqual(results["nearest"], ref.calc_pO2(*case))
        self.assertGreater(len(set(results.values())), 1)
        self.assertEqual(ref.Double.rounding, "nearest")


if __name__ == "__main__":
    unittest.main()
