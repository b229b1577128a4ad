' Helpers shared by all scripts.
