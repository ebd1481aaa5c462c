"""Development stand-in for the launcher's host service."""

VERSION = "0.1.0-devhost"
