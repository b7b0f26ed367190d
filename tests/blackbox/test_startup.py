"""Start-up: the catalogue must load whole, or the program ends at once."""
import unittest

from harness import BANNER, Sandbox, fault_number, is_call


class CatalogueLoad(unittest.TestCase):
    def test_a_text_that_cannot_be_loaded_ends_the_start(self):
        cases = [
            # missing text id, what is printed
            (1, b""),
            (24, b""),  # never printed, still required
            (25, b""),
            (26, b"GetResourceText failed Text_1\n"),
            (37, b"GetResourceText failed Text_12\n"),
            (41, b"GetResourceText failed Text_16\n"),
        ]
        with Sandbox() as box:
            for ident, output in cases:
                with self.subTest(id=ident):
                    for args in ((), ("P.Q", box.out)):
                        result = box.run(*args, faults=f"resource={ident}")
                        self.assertEqual(result.stdout, output)
                        self.assertEqual(result.status, 1)
                        self.assertIsNone(result.output)

    def test_a_text_copy_that_cannot_be_allocated_counts_as_missing(self):
        with Sandbox() as box:
            _, calls = box.traced()
            for ident, output in [(1, b""), (25, b""), (26, b"GetResourceText failed Text_1\n"),
                                  (41, b"GetResourceText failed Text_16\n")]:
                # The copy of the text: the allocation behind its load.
                nth = fault_number(calls, ("alloc",), lambda call: True,
                                   after=is_call("resource", str(ident)))
                with self.subTest(id=ident):
                    result = box.run(faults=f"alloc={nth}")
                    self.assertEqual(result.stdout, output)
                    self.assertEqual(result.status, 1)

    def test_banner_comes_first(self):
        with Sandbox() as box:
            for args in ((), ("?",), ("anything",)):
                with self.subTest(args=args):
                    result = box.run(*args)
                    self.assertTrue(result.stdout.startswith(BANNER))
                    # The sandbox has no profiles: no printers, and the note why.
                    self.assertEqual(result.stderr, b"vestril: %s: no such file: no printers are "
                                     b"defined\n" % box.system.encode())


if __name__ == "__main__":
    unittest.main()
