// The comm layer: its modules arrive with their issues.
