' Export helpers.
