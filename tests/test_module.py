import _plumora


def test_module_attributes():
    assert _plumora.ENZYME_ENABLED is True
    assert _plumora.__version__ == "dev"
    assert _plumora.__doc__.startswith("\n        Plumora native extension module\n")
