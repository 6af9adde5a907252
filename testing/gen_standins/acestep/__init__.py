"""Stand-in for the ACE-Step 1.5 package: same entry points, no model."""
