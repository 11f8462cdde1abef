// The gui layer: its modules arrive with their issues.
