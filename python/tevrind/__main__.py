"""python -m tevrind: the tevrind command."""

import sys

from .cli import main

sys.exit(main())
